/*
 * Doubly linked list of untyped pointers and a variant that owns its strings. Nodes come from
 * NewNode, which reuses the free chain before the heap and counts the node, and go back through
 * FreeNode, which pushes them onto the free chain and uncounts them; only the destructor returns
 * free nodes to the heap. A POSITION is a node pointer cast, so it stays usable until its node is
 * removed. CLXStringList wraps insertion so that each element is a heap CLXString it deletes on
 * removal.
 */
#include "foundation/lxslist.h"

#include <strings.h>

#include <cstring>
#include <new>

// ---- CLXSimpleList

CLXSimpleList::CLXSimpleList()
    : m_pNodeHead(nullptr), m_pNodeTail(nullptr), m_pNodeFree(nullptr), m_nCount(0)
{
}

CLXSimpleList::~CLXSimpleList()
{
    // The qualified call runs this class's RemoveAll; a CLXStringList has already freed its
    // strings in its own destructor.
    if (m_pNodeHead) {
        CLXSimpleList::RemoveAll();
    } else {
        m_pNodeTail = nullptr;
        m_nCount = 0;
    }
    // Only here do free nodes go back to the heap.
    while (m_pNodeFree) {
        CNode* next = m_pNodeFree->pNext;
        delete m_pNodeFree;
        m_pNodeFree = next;
    }
}

int CLXSimpleList::IsPtrListValid()
{
    // Checks only that head, tail and count agree: empty means both null, one element means head
    // equals tail, more means they differ. The nodes between are not walked.
    if (m_nCount == 0)
        return !m_pNodeHead && !m_pNodeTail;
    if (!m_pNodeHead || !m_pNodeTail)
        return 0;
    return m_nCount == 1 ? m_pNodeHead == m_pNodeTail : m_pNodeHead != m_pNodeTail;
}

void CLXSimpleList::RemoveAll()
{
    // A list that fails the check is emptied without touching its nodes.
    if (IsPtrListValid()) {
        CNode* node = m_pNodeHead;
        while (node) {
            CNode* next = node->pNext;
            // next is read first because FreeNode overwrites pNext with the free-chain link.
            FreeNode(node);
            node = next;
        }
    }
    m_pNodeHead = nullptr;
    m_pNodeTail = nullptr;
    m_nCount = 0;
}

CLXSimpleList::CNode* CLXSimpleList::NewNode(CNode* previous, CNode* next)
{
    CNode* node = m_pNodeFree;
    if (node) {
        m_pNodeFree = node->pNext;
    } else {
        node = new (std::nothrow) CNode;
        if (!node)
            return nullptr;
    }
    node->pPrev = previous;
    node->pNext = next;
    // A reused node keeps its old data, so it is cleared; the count rises here, before the caller
    // links the node in.
    node->data = nullptr;
    ++m_nCount;
    return node;
}

void CLXSimpleList::FreeNode(void* node)
{
    if (!node)
        return;
    CNode* freed = static_cast<CNode*>(node);
    // The free chain links through pNext only; pPrev and data keep their old values.
    freed->pNext = m_pNodeFree;
    m_pNodeFree = freed;
    --m_nCount;
}

POSITION CLXSimpleList::AddHead(void* element)
{
    CNode* node = NewNode(nullptr, m_pNodeHead);
    if (!node)
        return nullptr;
    node->data = element;
    // An empty list gains its first node as both head and tail.
    if (m_pNodeHead)
        m_pNodeHead->pPrev = node;
    else
        m_pNodeTail = node;
    m_pNodeHead = node;
    return ToPosition(node);
}

POSITION CLXSimpleList::AddTail(void* element)
{
    CNode* node = NewNode(m_pNodeTail, nullptr);
    if (!node)
        return nullptr;
    node->data = element;
    if (m_pNodeTail)
        m_pNodeTail->pNext = node;
    else
        m_pNodeHead = node;
    m_pNodeTail = node;
    return ToPosition(node);
}

// Both walks take exactly the other list's element count, so a list given
// itself gains a copy of its elements instead of looping for ever.
void CLXSimpleList::AddHead(CLXSimpleList* other)
{
    if (!other)
        return;
    CNode* node = other->m_pNodeTail;
    // Walks the other list from its tail, adding each element at the head, so the elements keep
    // their order in front. Example: this [x] and other [a, b] give [a, b, x].
    for (int32_t n = other->m_nCount; n > 0 && node; --n) {
        CNode* prev = node->pPrev;
        AddHead(node->data);
        node = prev;
    }
}

void CLXSimpleList::AddTail(CLXSimpleList* other)
{
    if (!other)
        return;
    CNode* node = other->m_pNodeHead;
    for (int32_t n = other->m_nCount; n > 0 && node; --n) {
        CNode* next = node->pNext;
        AddTail(node->data);
        node = next;
    }
}

void* CLXSimpleList::RemoveHead()
{
    CNode* node = m_pNodeHead;
    // The list must not be empty: the head node is read without a check.
    void* element = node->data;
    m_pNodeHead = node->pNext;
    if (m_pNodeHead)
        m_pNodeHead->pPrev = nullptr;
    else
        m_pNodeTail = nullptr;
    FreeNode(node);
    return element;
}

void* CLXSimpleList::RemoveTail()
{
    CNode* node = m_pNodeTail;
    void* element = node->data;
    m_pNodeTail = node->pPrev;
    if (m_pNodeTail)
        m_pNodeTail->pNext = nullptr;
    else
        m_pNodeHead = nullptr;
    FreeNode(node);
    return element;
}

POSITION CLXSimpleList::RemoveAt(POSITION position)
{
    CNode* node = ToNode(position);
    if (!node)
        return nullptr;
    // The position returned is the successor, or the predecessor when the tail goes; null once the
    // list is empty.
    CNode* following = node->pNext ? node->pNext : node->pPrev;
    if (node->pPrev)
        node->pPrev->pNext = node->pNext;
    else
        m_pNodeHead = node->pNext;
    if (node->pNext)
        node->pNext->pPrev = node->pPrev;
    else
        m_pNodeTail = node->pPrev;
    FreeNode(node);
    return ToPosition(following);
}

POSITION CLXSimpleList::InsertBefore(POSITION position, void* element)
{
    CNode* old = ToNode(position);
    // A null position inserts at the head.
    if (!old)
        return AddHead(element);
    CNode* node = NewNode(old->pPrev, old);
    if (!node)
        return nullptr;
    node->data = element;
    if (old->pPrev)
        old->pPrev->pNext = node;
    else
        m_pNodeHead = node;
    old->pPrev = node;
    return ToPosition(node);
}

POSITION CLXSimpleList::InsertAfter(POSITION position, void* element)
{
    CNode* old = ToNode(position);
    // A null position inserts at the tail.
    if (!old)
        return AddTail(element);
    CNode* node = NewNode(old, old->pNext);
    if (!node)
        return nullptr;
    node->data = element;
    if (old->pNext)
        old->pNext->pPrev = node;
    else
        m_pNodeTail = node;
    old->pNext = node;
    return ToPosition(node);
}

POSITION CLXSimpleList::Find(void* value, POSITION after) const
{
    // The search begins after the given position, so passing back each result steps through every
    // match in turn.
    CNode* node = after ? ToNode(after)->pNext : m_pNodeHead;
    for (; node; node = node->pNext) {
        if (node->data == value)
            return ToPosition(node);
    }
    return nullptr;
}

POSITION CLXSimpleList::FindIndex(int index) const
{
    // Out-of-range indexes, including any on an empty list, give null; otherwise the walk takes
    // index steps from the head.
    if (index < 0 || index >= m_nCount)
        return nullptr;
    CNode* node = m_pNodeHead;
    while (node && index-- > 0)
        node = node->pNext;
    return ToPosition(node);
}

void*& CLXSimpleList::GetNext(POSITION& position)
{
    CNode* node = ToNode(position);
    // Returns the element at position and moves position to the following node, null after the
    // tail; position must not be null.
    position = ToPosition(node->pNext);
    return node->data;
}

void* CLXSimpleList::GetNext(POSITION& position) const
{
    CNode* node = ToNode(position);
    position = ToPosition(node->pNext);
    return node->data;
}

void*& CLXSimpleList::GetPrev(POSITION& position)
{
    CNode* node = ToNode(position);
    position = ToPosition(node->pPrev);
    return node->data;
}

void* CLXSimpleList::GetPrev(POSITION& position) const
{
    CNode* node = ToNode(position);
    position = ToPosition(node->pPrev);
    return node->data;
}

void* CLXSimpleList::GetAtNext(POSITION& position) const
{
    // Unlike GetNext, moves first and returns the element at the new position, or null past the
    // tail.
    CNode* next = ToNode(position)->pNext;
    position = ToPosition(next);
    return next ? next->data : nullptr;
}

void*& CLXSimpleList::GetAtPrev(POSITION& position)
{
    // Moves to the previous node and returns its element; position must not be the head.
    CNode* prev = ToNode(position)->pPrev;
    position = ToPosition(prev);
    return prev->data;
}

void* CLXSimpleList::GetAtPrev(POSITION& position) const
{
    CNode* prev = ToNode(position)->pPrev;
    position = ToPosition(prev);
    return prev->data;
}

// ---- CLXStringList

CLXStringList::~CLXStringList()
{
    // The strings are deleted before the base destructor frees the nodes.
    CLXStringList::RemoveAll();
}

void CLXStringList::RemoveAll()
{
    // Strings are deleted only when the list passes the same consistency check the base RemoveAll
    // uses before freeing nodes.
    if (IsPtrListValid()) {
        for (CNode* node = m_pNodeHead; node; node = node->pNext) {
            delete static_cast<CLXString*>(node->data);
            node->data = nullptr;
        }
    }
    CLXSimpleList::RemoveAll();
}

POSITION CLXStringList::InsertNewString(const char* text, CNode* before)
{
    CLXString* s = new (std::nothrow) CLXString(text);
    if (!s)
        return nullptr;
    // Goes through the base AddTail, since this class's AddTail refuses untyped elements.
    POSITION position = before ? InsertBefore(ToPosition(before), s) : CLXSimpleList::AddTail(s);
    // When no node can be had the new copy is deleted again, so nothing is left unowned.
    if (!position)
        delete s;
    return position;
}

POSITION CLXStringList::AddHeadString(const char* text)
{
    return InsertNewString(text, m_pNodeHead);
}

POSITION CLXStringList::AddTailString(const char* text)
{
    return InsertNewString(text, nullptr);
}

POSITION CLXStringList::AddStringAlphabetic(const char* text)
{
    const char* key = text ? text : "";
    CNode* node = m_pNodeHead;
    // Skips every element sorting at or before text ignoring case. Example: adding "b" to [a, B,
    // c] stops at c, giving [a, B, b, c].
    while (node && strcasecmp(key, *static_cast<CLXString*>(node->data)) >= 0)
        node = node->pNext;
    // A null node, reached at the end, makes InsertNewString append at the tail.
    return InsertNewString(text, node);
}

void CLXStringList::RemoveHeadString()
{
    // Deletes the string the removed node held; the list must not be empty.
    delete static_cast<CLXString*>(RemoveHead());
}

void CLXStringList::RemoveTailString()
{
    delete static_cast<CLXString*>(RemoveTail());
}

POSITION CLXStringList::FindString(const char* text, POSITION start, int caseSensitive) const
{
    if (!text)
        return nullptr;
    // The search includes the start node itself, unlike the base Find, which begins after its
    // position.
    for (CNode* node = start ? ToNode(start) : m_pNodeHead; node; node = node->pNext) {
        const char* element = *static_cast<CLXString*>(node->data);
        if ((caseSensitive ? std::strcmp(element, text) : strcasecmp(element, text)) == 0)
            return ToPosition(node);
    }
    return nullptr;
}

POSITION CLXStringList::FindPrefixSubstring(const char* prefix, POSITION start,
                                            int caseSensitive) const
{
    if (!prefix)
        return nullptr;
    size_t length = std::strlen(prefix);
    for (CNode* node = start ? ToNode(start) : m_pNodeHead; node; node = node->pNext) {
        const CLXString& element = *static_cast<CLXString*>(node->data);
        // Elements shorter than the prefix cannot match; an empty prefix matches the first
        // element.
        if (static_cast<size_t>(element.GetLength()) < length)
            continue;
        int differs = caseSensitive ? std::strncmp(element, prefix, length)
                                    : strncasecmp(element, prefix, length);
        if (differs == 0)
            return ToPosition(node);
    }
    return nullptr;
}

// Refused with null: every element must be an owned CLXString, which only the string-adding
// operations create.
POSITION CLXStringList::AddHead(void* /*element*/)
{
    return nullptr;
}

POSITION CLXStringList::AddTail(void* /*element*/)
{
    return nullptr;
}

CLXString* CLXStringList::GetNext(POSITION& position) const
{
    // Same walk as the base GetNext, typed as the owned string.
    return static_cast<CLXString*>(CLXSimpleList::GetNext(position));
}
