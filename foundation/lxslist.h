// Doubly linked lists: CLXSimpleList of untyped element pointers (never
// owned) and CLXStringList, which owns heap-allocated CLXString elements.
// Removed nodes are kept on a free chain and reused by later insertions.
#ifndef LX_FOUNDATION_LXSLIST_H
#define LX_FOUNDATION_LXSLIST_H

#include <cstdint>

#include "foundation/lxstring.h"

// Opaque designation of a list node (or map association); null for none.
struct LXPositionTag;
typedef LXPositionTag* POSITION;

// The maps' position before their first association: all bits set.
inline POSITION LXBeforeStartPosition()
{
    return reinterpret_cast<POSITION>(~static_cast<uintptr_t>(0));
}

class CLXSimpleList {
public:
    struct CNode {
        CNode* pNext;
        CNode* pPrev;
        void* data;
    };

    // Walks the elements from the head: a (node, owning list) pair.
    struct CIterator {
        CNode* m_pNode;
        CLXSimpleList* m_pList;

        void*& operator*() const { return m_pNode->data; }
        CIterator& operator++()
        {
            m_pNode = m_pNode->pNext;
            return *this;
        }
        bool operator==(const CIterator& other) const
        {
            return m_pNode == other.m_pNode && m_pList == other.m_pList;
        }
        bool operator!=(const CIterator& other) const { return !(*this == other); }
    };

    CLXSimpleList();
    CLXSimpleList(const CLXSimpleList&) = delete;
    CLXSimpleList& operator=(const CLXSimpleList&) = delete;

    // Virtual slots, in this order.
    virtual ~CLXSimpleList();
    virtual int IsPtrListValid();
    virtual void RemoveAll();
    virtual POSITION RemoveAt(POSITION position);
    virtual POSITION InsertBefore(POSITION position, void* element);
    virtual POSITION InsertAfter(POSITION position, void* element);
    virtual POSITION Find(void* value, POSITION after = nullptr) const;
    virtual CNode* NewNode(CNode* previous, CNode* next);
    virtual void FreeNode(void* node);

    POSITION AddHead(void* element);
    POSITION AddTail(void* element);
    void AddHead(CLXSimpleList* other);
    void AddTail(CLXSimpleList* other);
    void* RemoveHead();
    void* RemoveTail();

    POSITION FindIndex(int index) const;
    POSITION GetHeadPosition() const { return ToPosition(m_pNodeHead); }
    POSITION GetTailPosition() const { return ToPosition(m_pNodeTail); }

    void*& GetHead() { return m_pNodeHead->data; }
    void* GetHead() const { return m_pNodeHead->data; }
    void*& GetTail() { return m_pNodeTail->data; }
    void* GetTail() const { return m_pNodeTail->data; }
    void*& GetNext(POSITION& position);
    void* GetNext(POSITION& position) const;
    void*& GetPrev(POSITION& position);
    void* GetPrev(POSITION& position) const;
    void* GetAtNext(POSITION& position) const;
    void*& GetAtPrev(POSITION& position);
    void* GetAtPrev(POSITION& position) const;
    void*& GetAt(POSITION position) { return ToNode(position)->data; }
    void* GetAt(POSITION position) const { return ToNode(position)->data; }
    void SetAt(POSITION position, void* element) { ToNode(position)->data = element; }

    int32_t GetCount() const { return m_nCount; }
    int IsEmpty() const { return m_nCount == 0; }

    CIterator Begin() { return CIterator{m_pNodeHead, this}; }
    CIterator End() { return CIterator{nullptr, this}; }

protected:
    static CNode* ToNode(POSITION position) { return reinterpret_cast<CNode*>(position); }
    static POSITION ToPosition(CNode* node) { return reinterpret_cast<POSITION>(node); }

    CNode* m_pNodeHead;
    CNode* m_pNodeTail;
    CNode* m_pNodeFree;
    int32_t m_nCount;
};

class CLXStringList : public CLXSimpleList {
public:
    CLXStringList() = default;
    ~CLXStringList() override;
    void RemoveAll() override;

    POSITION AddHeadString(const char* text);
    POSITION AddTailString(const char* text);
    // Inserts before the first element that sorts after text ignoring case,
    // so equal texts keep their insertion order.
    POSITION AddStringAlphabetic(const char* text);
    void RemoveHeadString();
    void RemoveTailString();

    POSITION FindString(const char* text, POSITION start, int caseSensitive) const;
    POSITION FindPrefixSubstring(const char* prefix, POSITION start, int caseSensitive) const;

    // Strings enter only through the string-adding operations above.
    POSITION AddHead(void* element);
    POSITION AddTail(void* element);

    CLXString* GetNext(POSITION& position) const;

private:
    // Inserts a new copy of text before the node, or at the tail for none;
    // the copy is freed again when no node can be had.
    POSITION InsertNewString(const char* text, CNode* before);
};

#endif
