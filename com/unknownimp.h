// Reference counting, aggregation and the object factories shared by the
// component classes.
//
// How a class builds on CUnknownIMP, for  class CFoo : public IFoo, public CUnknownIMP :
//
//  1. The IUnknown slots of its interface face delegate to the CUnknownIMP
//     part. Declaring them overrides the same slots of the CUnknownIMP part
//     as well; the qualified calls reach the delegating bodies, so every
//     face of the object behaves alike (and forwards to the outer object
//     when aggregated):
//         LXRESULT QueryInterface(const _GUID& iid, void** out) override
//             { return CUnknownIMP::QueryInterface(iid, out); }
//         uint32_t AddRef() override { return CUnknownIMP::AddRef(); }
//         uint32_t Release() override { return CUnknownIMP::Release(); }
//
//  2. It defines _ActualQI, normally with AnswerQI, which answers
//     IID_IUnknown with the CUnknownIMP part and the class's own
//     identifier with the given face:
//         LXRESULT _ActualQI(const _GUID& iid, void** out) override
//             { return AnswerQI(iid, out, IID_IFoo, static_cast<IFoo*>(this)); }
//
//  3. It has a public default constructor. Objects are destroyed through
//     CUnknownIMP's virtual destructor. It may override FinalConstruct (a
//     negative result makes creation fail and destroys the object) and
//     FinalRelease (runs before the destructor when the count falls to 0,
//     not when an aggregated object goes with its CAggregateImpl).
//
//  4. Its static factories forward to the templates below:
//         static LXRESULT CreateObject(CFoo** out) { return CreateObjectOf(out); }
//         static CFoo* CreateObject() { return CreateObjectOf<CFoo>(); }
//         static LXRESULT CreateInstance(IUnknown* outer, IUnknown** out)
//             { return CreateInstanceOf<CFoo>(outer, out); }
//         static LXRESULT CreateInstance(IUnknown** out)
//             { return CreateInstanceOf<CFoo>(nullptr, out); }
//
// CreateObject gives an object with count 0 (the caller counts it up);
// CreateInstance gives its identity IUnknown holding one reference. Such a
// class can also be used as a local or member object without counting.
#ifndef LX_COM_UNKNOWNIMP_H
#define LX_COM_UNKNOWNIMP_H

#include <cstdint>
#include <new>

#include "com/interfaces.h"

class CUnknownIMP : public IUnknown {
public:
    CUnknownIMP();
    CUnknownIMP(const CUnknownIMP&) = delete;
    CUnknownIMP& operator=(const CUnknownIMP&) = delete;

    // Forward to the outer object when aggregated, else to _ActualQI,
    // ActualAddRef and ActualRelease.
    LXRESULT QueryInterface(const _GUID& iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    virtual ~CUnknownIMP();
    virtual LXRESULT _ActualQI(const _GUID& iid, void** out) = 0;
    virtual uint32_t ActualAddRef();
    virtual uint32_t ActualRelease();
    virtual LXRESULT FinalConstruct();
    virtual void FinalRelease();

    // A new object with count 0 in out (null on failure); LXR_OK,
    // LXR_NULL_POINTER, LXR_OUT_OF_MEMORY or FinalConstruct's failure.
    template <class T>
    static LXRESULT CreateObjectOf(T** out);
    template <class T>
    static T* CreateObjectOf();
    // The new object's identity with one reference for the caller;
    // aggregated into outer (which is not counted up) when outer is set.
    template <class T>
    static LXRESULT CreateInstanceOf(IUnknown* outer, IUnknown** out);

protected:
    // The usual _ActualQI: IID_IUnknown gives the CUnknownIMP part, ownIid
    // gives face; the object is counted up through face.
    template <class I>
    LXRESULT AnswerQI(const _GUID& iid, void** out, const _GUID& ownIid, I* face);

    int32_t m_lRefCount;
    IUnknown* m_pOuterUnknown;
    IUnknown* m_pIdentity;

private:
    friend class CAggregateImpl;

    // Runs FinalConstruct under a temporary reference; destroys the object
    // when it fails.
    static LXRESULT RunFinalConstruct(CUnknownIMP* obj);
    // Gives a constructed object its identity; destroys it on failure.
    static LXRESULT Attach(CUnknownIMP* obj, IUnknown* outer, IUnknown** out);
    // Cleanup of an object that never reached its caller.
    static void Discard(CUnknownIMP* obj);
    LXRESULT Answer(IUnknown* face, void* pointer, void** out);
};

// The private, non-delegating IUnknown an outer object keeps for an
// aggregated inner object. It counts only itself; the inner object's own
// count does not move while aggregated.
class CAggregateImpl : public IUnknown {
public:
    explicit CAggregateImpl(CUnknownIMP* inner);
    CAggregateImpl(const CAggregateImpl&) = delete;
    CAggregateImpl& operator=(const CAggregateImpl&) = delete;

    // The inner object's _ActualQI: the pointers it hands out count the
    // outer object up.
    LXRESULT QueryInterface(const _GUID& iid, void** out) override;
    uint32_t AddRef() override;
    // Reaching 0 destroys this and the inner object.
    uint32_t Release() override;
    virtual ~CAggregateImpl();

protected:
    int32_t m_lRefCount;
    CUnknownIMP* m_pInner;
};

template <class T>
LXRESULT CUnknownIMP::CreateObjectOf(T** out)
{
    if (!out)
        return LXR_NULL_POINTER;
    T* obj = new (std::nothrow) T;
    *out = obj;
    if (!obj)
        return LXR_OUT_OF_MEMORY;
    LXRESULT result = RunFinalConstruct(obj);
    if (result < 0)
        *out = nullptr;
    return result;
}

template <class T>
T* CUnknownIMP::CreateObjectOf()
{
    T* obj = nullptr;
    CreateObjectOf(&obj);
    return obj;
}

template <class T>
LXRESULT CUnknownIMP::CreateInstanceOf(IUnknown* outer, IUnknown** out)
{
    if (!out)
        return LXR_NULL_POINTER;
    *out = nullptr;
    T* obj = nullptr;
    LXRESULT result = CreateObjectOf(&obj);
    if (result < 0)
        return result;
    return Attach(obj, outer, out);
}

template <class I>
LXRESULT CUnknownIMP::AnswerQI(const _GUID& iid, void** out, const _GUID& ownIid, I* face)
{
    if (!out)
        return LXR_NULL_POINTER;
    if (iid == IID_IUnknown)
        return Answer(face, static_cast<IUnknown*>(this), out);
    if (iid == ownIid)
        return Answer(face, face, out);
    *out = nullptr;
    return LXR_NO_INTERFACE;
}

#endif
