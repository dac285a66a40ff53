// Chained hashtable with Java-like growth and a stateful enumeration.
//
// The base class compares keys by identity (hash = the key's bits, equality =
// the keys are equal as values of K); ZelStringTable overrides both to compare
// texts. Entries are not owned beyond their own node: the base class never
// copies or frees what a key or a value points to.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "foundation/ZelByteArray.h"

template <typename K, typename V>
class ZelHashtable {
public:
    struct Entry {
        u32 hash;
        K key;
        V value;
        Entry* next;
    };

    ZelHashtable() { init(100, 0.75f); }
    ZelHashtable(const ZelHashtable&) = delete;
    ZelHashtable& operator=(const ZelHashtable&) = delete;

    virtual u32 hashCode(const K& key) const {
        uintptr_t bits = 0;
        std::memcpy(&bits, &key, sizeof(key) < sizeof(bits) ? sizeof(key) : sizeof(bits));
        return static_cast<u32>(bits);
    }
    virtual bool equals(const K& a, const K& b) const { return a == b; }

    virtual ~ZelHashtable() {
        removeAll();
        delete[] m_buckets;
    }

    // On a hit, overwrites both arguments with the stored key and value.
    virtual bool get(K& key, V& value) {
        Entry* e = find(key);
        if (!e) return false;
        key = e->key;
        value = e->value;
        return true;
    }

    // Inserts, or replaces value and key of the entry with an equal key.
    virtual void put(K& key, V& value) {
        u32 h = hashCode(key);
        for (Entry* e = m_buckets[bucketOf(h)]; e; e = e->next) {
            if (e->hash == h && equals(e->key, key)) {
                e->value = value;
                e->key = key;
                return;
            }
        }
        if (m_count >= m_threshold) grow();
        Entry* e = new (std::nothrow) Entry{h, key, value, nullptr};
        if (!e) throw ZEL_ERROR_OUT_OF_MEMORY;
        u32 b = bucketOf(h);
        e->next = m_buckets[b];
        m_buckets[b] = e;
        ++m_count;
    }

    // Removes every entry, in enumeration order, through remove().
    virtual void removeAll() {
        if (m_count > 0) {
            K* keys = new (std::nothrow) K[m_count];
            if (!keys) throw ZEL_ERROR_OUT_OF_MEMORY;
            u32 n = 0;
            K k{};
            V v{};
            Entry* e = getFirstEntry();
            while (e && n < m_count) {
                e = getNextEntry(e, &k, &v);
                keys[n++] = k;
            }
            for (u32 i = 0; i < n; ++i) remove(keys[i]);
            delete[] keys;
        }
        m_count = 0;
    }

    virtual bool remove(K& key) {
        u32 h = hashCode(key);
        u32 b = bucketOf(h);
        Entry* prev = nullptr;
        for (Entry* e = m_buckets[b]; e; prev = e, e = e->next) {
            if (e->hash == h && equals(e->key, key)) {
                if (prev)
                    prev->next = e->next;
                else
                    m_buckets[b] = e->next;
                delete e;
                --m_count;
                return true;
            }
        }
        return false;
    }

    bool containsKey(const K& key) const { return find(key) != nullptr; }
    u32 getCount() const { return m_count; }
    u32 getCapacity() const { return m_capacity; }
    u32 getThreshold() const { return m_threshold; }

    // Enumeration: buckets from the highest index down, each chain from its
    // head. One enumeration at a time per table; any change invalidates it.
    Entry* getFirstEntry() {
        m_cursor = m_capacity;
        while (m_cursor > 0) {
            --m_cursor;
            if (m_buckets[m_cursor]) return m_buckets[m_cursor];
        }
        return nullptr;
    }

    // Hands out e's key and value and returns the entry after e (or null).
    Entry* getNextEntry(Entry* e, K* key, V* value) {
        if (!e) {
            if (key) *key = K{};
            if (value) *value = V{};
            return nullptr;
        }
        if (key) *key = e->key;
        if (value) *value = e->value;
        if (e->next) return e->next;
        while (m_cursor > 0) {
            --m_cursor;
            if (m_buckets[m_cursor]) return m_buckets[m_cursor];
        }
        return nullptr;
    }

protected:
    Entry* find(const K& key) const {
        u32 h = hashCode(key);
        for (Entry* e = m_buckets[bucketOf(h)]; e; e = e->next) {
            if (e->hash == h && equals(e->key, key)) return e;
        }
        return nullptr;
    }

private:
    void init(u32 capacity, float loadFactor) {
        m_loadFactor = loadFactor;
        m_capacity = capacity;
        m_buckets = new Entry*[capacity]();
        m_threshold = static_cast<u32>(static_cast<float>(capacity) * loadFactor);
        m_count = 0;
        m_cursor = 0;
    }

    u32 bucketOf(u32 hash) const { return (hash & 0x7FFFFFFFu) % m_capacity; }

    void grow() {
        u32 newCapacity = static_cast<u32>((m_loadFactor + 1.0f) * static_cast<float>(m_capacity));
        Entry** fresh = new (std::nothrow) Entry*[newCapacity]();
        if (!fresh) throw ZEL_ERROR_OUT_OF_MEMORY;
        Entry** old = m_buckets;
        u32 oldCapacity = m_capacity;
        m_buckets = fresh;
        m_capacity = newCapacity;
        m_threshold = static_cast<u32>(static_cast<float>(newCapacity) * m_loadFactor);
        for (u32 i = oldCapacity; i-- > 0;) {
            Entry* e = old[i];
            while (e) {
                Entry* next = e->next;
                u32 b = bucketOf(e->hash);
                e->next = m_buckets[b];
                m_buckets[b] = e;
                e = next;
            }
        }
        delete[] old;
    }

    Entry** m_buckets = nullptr;
    u32 m_capacity = 0;
    u32 m_count = 0;
    u32 m_cursor = 0;
    u32 m_threshold = 0;
    float m_loadFactor = 0.75f;
};
