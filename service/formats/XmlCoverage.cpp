#include "service/formats/XmlCoverage.h"

#include "service/formats/XmlSigIds.h"

struct XmlDocumentNodes::Mark {
    u32 selected = 0;  // stamp of the last walk that held the node
    u32 excluded = 0;  // stamp of the last walk whose set excluded its subtree
    bool exempt = false;  // machinery of a valid signature
};

namespace {

using Mark = XmlDocumentNodes::Mark;

Mark* markOf(const xmlNode* node) { return node ? static_cast<Mark*>(node->_private) : nullptr; }

// The nodes whose children are nodes of the tree (an entity reference's
// children are the entity's declaration, shared by every reference to it).
bool hasTreeChildren(const xmlNode* n) {
    return n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE;
}

bool isText(const xmlNode* n) { return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE; }

// Content a signature must cover: an element, a text that is not blank, an
// entity reference left unexpanded.
bool isContent(const xmlNode* n) {
    if (n->type == XML_ELEMENT_NODE || n->type == XML_ENTITY_REF_NODE) return true;
    if (!isText(n) || !n->content) return false;
    for (const xmlChar* c = n->content; *c; ++c)
        if (*c != ' ' && *c != '\t' && *c != '\r' && *c != '\n') return true;
    return false;
}

// Walks the subtree of top in document order (pre-order), calling enter for
// each node; enter returns whether to walk the node's children.
template <typename Enter>
void walkSubtree(xmlNode* top, Enter enter) {
    for (xmlNode* n = top; n;) {
        if (enter(n) && hasTreeChildren(n) && n->children) {
            n = n->children;
            continue;
        }
        while (n && n != top && !n->next) n = n->parent;
        if (!n || n == top) break;
        n = n->next;
    }
}

const char* const kNsDsig11 = "http://www.w3.org/2009/xmldsig11#";

// The namespaces of XML Signature and XAdES, whose elements make up a
// signature's key information and qualifying properties.
bool isSignatureNamespace(const xmlNode* n) {
    if (!n->ns || !n->ns->href) return false;
    const char* href = reinterpret_cast<const char*>(n->ns->href);
    for (const char* ns : {kNsDs, kNsDsig11, kNsXades, xmldsig::kXades141})
        if (std::string(href) == ns) return true;
    return false;
}

void exemptSubtree(xmlNode* top) {
    walkSubtree(top, [](xmlNode* n) {
        if (Mark* m = markOf(n)) m->exempt = true;
        return true;
    });
}

// The elements of the XML Signature and XAdES namespaces below top, and
// their texts; an element of another namespace is content, with all below it.
void exemptSignatureElements(xmlNode* top) {
    walkSubtree(top, [](xmlNode* n) {
        if (n->type == XML_ELEMENT_NODE && !isSignatureNamespace(n)) return false;
        if (Mark* m = markOf(n)) m->exempt = true;
        return true;
    });
}

// XMLDSig §4 and ETSI TS 101 903 §4: what a valid signature adds to the
// document besides the content it signs.
void exemptMachinery(const XmlSignatureCoverage& s) {
    if (Mark* m = markOf(s.signature)) m->exempt = true;
    for (xmlNode* child = s.signature->children; child; child = child->next) {
        if (isElement(child, kNsDs, "SignedInfo") || isElement(child, kNsDs, "SignatureValue")) exemptSubtree(child);
        if (isElement(child, kNsDs, "KeyInfo")) exemptSignatureElements(child);
        if (!isElement(child, kNsDs, "Object")) continue;
        for (xmlNode* q = child->children; q; q = q->next) {
            if (!isElement(q, kNsXades, "QualifyingProperties")) continue;
            for (xmlNode* p = q->children; p; p = p->next) {
                if (isElement(p, kNsXades, "UnsignedProperties")) exemptSignatureElements(p);
                if (!isElement(p, kNsXades, "SignedProperties")) continue;
                for (const XmlNodeSet& set : s.sets)
                    if (set.top == p && set.excluded.empty()) exemptSignatureElements(p);
            }
        }
    }
}

// A pure container carries nothing of its own: no attribute but an Id (a
// name for references, no content) or the Target by which
// xades:QualifyingProperties names its signature.
bool carriesNothing(const xmlNode* n) {
    for (const xmlAttr* a = n->properties; a; a = a->next) {
        const std::string name = reinterpret_cast<const char*>(a->name);
        if (a->ns) return false;
        if (name == "Id") continue;
        if (name == "Target" && isElement(n, kNsXades, "QualifyingProperties")) continue;
        return false;
    }
    return true;
}

bool sameNamespace(const xmlNode* a, const xmlNode* b) {
    const xmlChar* x = a->ns ? a->ns->href : nullptr;
    const xmlChar* y = b->ns ? b->ns->href : nullptr;
    return x == y || (x && y && xmlStrEqual(x, y));
}

// "/a/b[2]/c[1]": qualified names, and below the document element the
// position among the siblings of the same name.
std::string elementPath(const xmlNode* element) {
    std::vector<std::string> steps;
    for (const xmlNode* n = element; n && n->type == XML_ELEMENT_NODE; n = n->parent) {
        std::string step = reinterpret_cast<const char*>(n->name);
        if (n->ns && n->ns->prefix) step = std::string(reinterpret_cast<const char*>(n->ns->prefix)) + ":" + step;
        if (n->parent && n->parent->type == XML_ELEMENT_NODE) {
            int position = 1;
            for (const xmlNode* s = n->prev; s; s = s->prev)
                if (s->type == XML_ELEMENT_NODE && xmlStrEqual(s->name, n->name) && sameNamespace(s, n)) ++position;
            step += "[" + std::to_string(position) + "]";
        }
        steps.push_back(step);
    }
    std::string path;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) path += "/" + *it;
    return path;
}

}  // namespace

XmlDocumentNodes::XmlDocumentNodes(xmlDoc* doc) : m_doc(doc) {
    walkSubtree(reinterpret_cast<xmlNode*>(doc), [this](xmlNode* n) {
        m_nodes.push_back(n);
        ++m_size;
        if (n->type == XML_ELEMENT_NODE) {
            for (xmlAttr* a = n->properties; a; a = a->next) ++m_size;
            for (xmlNs* ns = n->nsDef; ns; ns = ns->next) ++m_size;
        }
        return true;
    });
    m_marks.reset(new Mark[m_nodes.size()]);
    for (size_t i = 0; i < m_nodes.size(); ++i) m_nodes[i]->_private = &m_marks[i];
}

XmlDocumentNodes::~XmlDocumentNodes() {
    for (xmlNode* n : m_nodes) n->_private = nullptr;
}

bool XmlDocumentNodes::Selection::contains(const xmlNode* node) const {
    const Mark* m = markOf(node);
    return m && m->selected == m_stamp;
}

// Walks the nodes of set once, a new stamp marking them and the roots it
// excludes, and spends a visit per node (in steps, so that a spent budget
// stops a walk early).
template <typename Visit>
bool XmlDocumentNodes::walk(const XmlNodeSet& set, XmlWorkBudget& budget, unsigned perVisit, Visit visit) {
    const u32 stamp = ++m_stamp;
    if (!budget.spend(set.excluded.size() + 1)) return false;
    for (xmlNode* e : set.excluded)
        if (Mark* m = markOf(e)) m->excluded = stamp;
    xmlNode* top = set.top ? set.top : reinterpret_cast<xmlNode*>(m_doc);
    // A subtree of an excluded node is excluded whole.
    for (const xmlNode* a = top; a; a = a->parent) {
        const Mark* m = markOf(a);
        if (m && m->excluded == stamp) return true;
    }
    unsigned long long visited = 0;
    bool enough = true;
    walkSubtree(top, [&](xmlNode* n) {
        Mark* m = markOf(n);
        if (!enough || !m || m->excluded == stamp) return false;
        m->selected = stamp;
        visit(n);
        if (++visited == 4096) {
            enough = budget.spend(visited / perVisit);
            visited = 0;
        }
        return true;
    });
    return enough && budget.spend((visited + perVisit - 1) / perVisit);
}

bool XmlDocumentNodes::select(const XmlNodeSet& set, XmlWorkBudget& budget) {
    m_selectionHasContent = false;
    m_selectionSize = 0;
    const bool done = walk(set, budget, 1, [this](const xmlNode* n) {
        ++m_selectionSize;
        if (n->type == XML_ELEMENT_NODE || isText(n)) m_selectionHasContent = true;
    });
    m_selected = m_stamp;
    return done;
}

// The judgement of one signature after another over the same marks.
class XmlCoverageJudge {
public:
    XmlCoverageJudge(XmlDocumentNodes& nodes, XmlWorkBudget& budget) : m_nodes(nodes), m_budget(budget) {}

    XmlCoverageVerdict judge(const XmlSignatureCoverage& s) {
        XmlCoverageVerdict verdict;
        if (!s.content) return verdict;
        // The union of the node sets: a node is covered when the last walk
        // of one of them held it, which a range of stamps tells. The walks
        // validation made serve as they are when none came after them.
        u32 first = s.firstWalk, last = s.lastWalk;
        if (s.sets.empty() || last != m_nodes.m_stamp || first > last) {
            first = m_nodes.m_stamp + 1;
            for (const XmlNodeSet& set : s.sets) {
                if (!m_nodes.walk(set, m_budget, kCheapVisits, [](const xmlNode*) {})) {
                    verdict.budgetSpent = true;
                    return verdict;
                }
            }
            last = m_nodes.m_stamp;
        }
        m_first = first;
        m_last = last;
        if (!m_budget.spend(m_nodes.m_nodes.size() / kCheapVisits + 1)) {
            verdict.budgetSpent = true;
            return verdict;
        }
        const std::vector<xmlNode*>& order = m_nodes.m_nodes;
        for (size_t i = 0; i < order.size(); ++i) {
            xmlNode* n = order[i];
            const Mark& m = m_nodes.m_marks[i];
            if (!isContent(n) || signedOrMachinery(m)) continue;
            if (n->type == XML_ELEMENT_NODE && carriesNothing(n)) {
                const Container c = container(n);
                if (c == Container::Spent) {
                    verdict.budgetSpent = true;
                    return verdict;
                }
                if (c == Container::Pure) continue;
            }
            verdict.firstUncovered = elementPath(n->type == XML_ELEMENT_NODE ? n : n->parent);
            return verdict;
        }
        verdict.whole = true;
        return verdict;
    }

private:
    enum class Container { Pure, Not, Spent };

    bool signedOrMachinery(const Mark& m) const { return m.exempt || (m.selected >= m_first && m.selected <= m_last); }

    // The element holds covered content or a valid signature's machinery
    // below it: it is a pure container. The search stops at the first such
    // node and spends what it visits.
    Container container(xmlNode* element) {
        bool found = false;
        unsigned long long visited = 0;
        walkSubtree(element, [&](xmlNode* n) {
            if (found) return false;
            ++visited;
            const Mark* m = markOf(n);
            if (n != element && m && signedOrMachinery(*m) && isContent(n)) found = true;
            return !found;
        });
        if (!m_budget.spend(visited / kCheapVisits + 1)) return Container::Spent;
        return found ? Container::Pure : Container::Not;
    }

    XmlDocumentNodes& m_nodes;
    XmlWorkBudget& m_budget;
    u32 m_first = 1, m_last = 0;  // the walks of the signature judged
};

std::vector<XmlCoverageVerdict> judgeCoverage(XmlDocumentNodes& nodes,
                                              const std::vector<XmlSignatureCoverage>& signatures,
                                              XmlWorkBudget& budget) {
    for (const XmlSignatureCoverage& s : signatures)
        if (s.valid) exemptMachinery(s);
    XmlCoverageJudge judge(nodes, budget);
    std::vector<XmlCoverageVerdict> verdicts;
    for (const XmlSignatureCoverage& s : signatures) verdicts.push_back(judge.judge(s));
    return verdicts;
}
