// The work one verification may do, as a constant multiple of its input: a
// count of units (node visits for XML, octets for CMS) shared by every step
// that the input can ask to repeat, so that no repetition makes the work
// grow faster than the input. Once spent (nothing left), every further
// spend fails.
#pragma once

class WorkBudget {
public:
    explicit WorkBudget(unsigned long long units) : m_total(units), m_left(units) {}
    bool spend(unsigned long long units) {
        if (units >= m_left) {
            m_left = 0;
            m_spent = true;
        } else {
            m_left -= units;
        }
        return !m_spent;
    }
    bool spent() const { return m_spent; }
    unsigned long long left() const { return m_left; }
    unsigned long long used() const { return m_total - m_left; }
    unsigned long long total() const { return m_total; }

private:
    unsigned long long m_total;
    unsigned long long m_left;
    bool m_spent = false;
};
