/*
 * Tests CUnknownIMP through CTestObj, a component with one extra face, IQVStreamableObj.
 * CreateObjectOf gives an uncounted object, while CreateInstanceOf gives a counted pointer to the
 * CUnknownIMP part. With an outer object, CreateInstanceOf gives a private unknown: the faces'
 * counts and queries then go to the outer object, while the private unknown counts itself.
 * FinalConstruct's result decides whether creation succeeds, and FinalRelease runs when a
 * non-aggregated object's count reaches zero. gTally counts constructions, destructions and
 * FinalRelease calls; the fixture resets it and CTestObj's statics in SetUp and checks in TearDown
 * that every constructed object was destroyed.
 */
#include "com/unknownimp.h"

#include <gtest/gtest.h>

namespace {

// Reset by SetUp, and again for each case of FinalConstructResultDecides.
struct Tally {
    int constructed = 0;
    int destroyed = 0;
    int finalReleased = 0;
};
Tally gTally;

// A component built on CUnknownIMP as the product classes are.
class CTestObj : public IQVStreamableObj, public CUnknownIMP {
public:
    // What FinalConstruct returns; failure codes must abort creation, while 1 and LXR_END_OF_DATA
    // must still count as success.
    static LXRESULT zFinalConstructResult;
    static bool zHooksTakeReferences;  // hooks count themselves up and down

    CTestObj() { ++gTally.constructed; }
    ~CTestObj() override { ++gTally.destroyed; }

    // These forward to CUnknownIMP, which chooses between its own count and the outer object's.
    LXRESULT QueryInterface(const _GUID& iid, void** out) override
    {
        return CUnknownIMP::QueryInterface(iid, out);
    }
    uint32_t AddRef() override { return CUnknownIMP::AddRef(); }
    uint32_t Release() override { return CUnknownIMP::Release(); }
    // Answers IID_IQVStreamableObj with this face; per QueryInterfaceRules, IID_IUnknown comes
    // back as the CUnknownIMP part and other IIDs get LXR_NO_INTERFACE.
    LXRESULT _ActualQI(const _GUID& iid, void** out) override
    {
        return AnswerQI(iid, out, IID_IQVStreamableObj, static_cast<IQVStreamableObj*>(this));
    }
    LXRESULT WriteObjToBits(IQVObjOutStream*) override { return LXR_OK; }
    LXRESULT ReadObjFromBits(IQVObjInStream*) override { return LXR_OK; }

    // Runs during creation; any reference it takes and drops must not destroy the object.
    LXRESULT FinalConstruct() override
    {
        TakeAndDropReference();
        return zFinalConstructResult;
    }
    // Counted so tests can see that it runs once, and only for objects that were fully created and
    // not aggregated.
    void FinalRelease() override
    {
        ++gTally.finalReleased;
        TakeAndDropReference();
    }

    static LXRESULT CreateObject(CTestObj** out) { return CreateObjectOf(out); }
    static CTestObj* CreateObject() { return CreateObjectOf<CTestObj>(); }
    static LXRESULT CreateInstance(IUnknown* outer, IUnknown** out)
    {
        return CreateInstanceOf<CTestObj>(outer, out);
    }
    static LXRESULT CreateInstance(IUnknown** out) { return CreateInstanceOf<CTestObj>(nullptr, out); }

    // Reads the count directly without changing it; under aggregation it stays 0.
    int32_t Count() const { return m_lRefCount; }
    // The CUnknownIMP part, which is the pointer a non-aggregated CreateInstance hands out.
    IUnknown* Unknown() { return static_cast<CUnknownIMP*>(this); }

private:
    // QueryInterface adds one reference and Release drops it, so the count returns to where it
    // was.
    void TakeAndDropReference()
    {
        if (!zHooksTakeReferences)
            return;
        IQVStreamableObj* self = nullptr;
        QueryInterface(IID_IQVStreamableObj, reinterpret_cast<void**>(&self));
        self->Release();
    }
};
LXRESULT CTestObj::zFinalConstructResult = LXR_OK;
bool CTestObj::zHooksTakeReferences = false;

// An outer object that counts without ever destroying itself.
class COuter : public IUnknown {
public:
    // AddRef and Release only move this count; the object lives on the stack.
    int32_t count = 0;
    // Counts the queries forwarded from the inner object's faces.
    int queries = 0;
    LXRESULT QueryInterface(const _GUID&, void** out) override
    {
        ++queries;
        *out = nullptr;
        return LXR_NO_INTERFACE;
    }
    uint32_t AddRef() override { return static_cast<uint32_t>(++count); }
    uint32_t Release() override { return static_cast<uint32_t>(--count); }
};

class UnknownImp : public ::testing::Test {
protected:
    void SetUp() override
    {
        gTally = Tally();
        CTestObj::zFinalConstructResult = LXR_OK;
        CTestObj::zHooksTakeReferences = false;
    }
    // Every CTestObj, whatever route created it, must be destroyed by the end of the test.
    void TearDown() override { EXPECT_EQ(gTally.constructed, gTally.destroyed) << "objects leaked"; }

    // Counting a fresh object up and down destroys it.
    static void DropUncounted(CTestObj* obj)
    {
        // A failed creation leaves a null pointer and nothing to drop.
        if (!obj)
            return;
        obj->AddRef();
        obj->Release();
    }

    static IQVStreamableObj* Face(IUnknown* unk)
    {
        // The successful query adds a reference that the caller must release.
        void* face = nullptr;
        EXPECT_EQ(LXR_OK, unk->QueryInterface(IID_IQVStreamableObj, &face));
        return static_cast<IQVStreamableObj*>(face);
    }
};

TEST_F(UnknownImp, CreateInstanceHandsOutTheUnknownPartWithOneReference)
{
    IUnknown* unk = nullptr;
    ASSERT_EQ(LXR_OK, CTestObj::CreateInstance(&unk));
    IQVStreamableObj* face = Face(unk);
    CTestObj* obj = static_cast<CTestObj*>(face);
    EXPECT_EQ(obj->Unknown(), unk);
    // The two bases give the face and the unknown different addresses.
    EXPECT_NE(static_cast<void*>(face), static_cast<void*>(unk));
    // One reference from creation and one from Face.
    EXPECT_EQ(2, obj->Count());

    EXPECT_EQ(1u, face->Release());
    EXPECT_EQ(0, gTally.destroyed);
    // The last release destroys the object and runs FinalRelease once.
    EXPECT_EQ(0u, unk->Release());
    EXPECT_EQ(1, gTally.destroyed);
    EXPECT_EQ(1, gTally.finalReleased);
}

TEST_F(UnknownImp, QueryInterfaceRules)
{
    IUnknown* unk = nullptr;
    ASSERT_EQ(LXR_OK, CTestObj::CreateInstance(&unk));
    IQVStreamableObj* face = Face(unk);
    CTestObj* obj = static_cast<CTestObj*>(face);

    // Every face answers IID_IUnknown with the CUnknownIMP part.
    void* out = nullptr;
    EXPECT_EQ(LXR_OK, face->QueryInterface(IID_IUnknown, &out));
    EXPECT_EQ(static_cast<void*>(unk), out);
    // The IUnknown query added a third reference, which the next line drops.
    EXPECT_EQ(3, obj->Count());
    unk->Release();

    for (const _GUID* iid : {&IID_IVKABuffer, &IID_IQVObjInStream, &IID_IQVFileArchive}) {
        // out points at itself, so a value left behind would show.
        out = &out;
        EXPECT_EQ(LXR_NO_INTERFACE, face->QueryInterface(*iid, &out));
        EXPECT_EQ(nullptr, out);
    }
    EXPECT_EQ(LXR_NULL_POINTER, unk->QueryInterface(IID_IUnknown, nullptr));
    // The failed queries added no references.
    EXPECT_EQ(2, obj->Count());

    face->Release();
    unk->Release();
}

TEST_F(UnknownImp, CreateObjectGivesAnUncountedObject)
{
    CTestObj* obj = nullptr;
    ASSERT_EQ(LXR_OK, CTestObj::CreateObject(&obj));
    ASSERT_NE(nullptr, obj);
    // The object is uncounted, so one AddRef and one Release destroy it.
    EXPECT_EQ(0, obj->Count());
    EXPECT_EQ(1u, obj->AddRef());
    EXPECT_EQ(0u, obj->Release());

    obj = CTestObj::CreateObject();
    ASSERT_NE(nullptr, obj);
    obj->AddRef();
    obj->Release();
    EXPECT_EQ(2, gTally.destroyed);
}

TEST_F(UnknownImp, FinalConstructResultDecides)
{
    struct Case {
        LXRESULT hook;
        LXRESULT expected;
    };
    for (Case c : {Case{LXR_FAIL, LXR_FAIL}, Case{LXR_OUT_OF_MEMORY, LXR_OUT_OF_MEMORY},
                   Case{1, LXR_OK}, Case{LXR_END_OF_DATA, LXR_OK}}) {
        SCOPED_TRACE(c.hook);
        gTally = Tally();
        CTestObj::zFinalConstructResult = c.hook;
        bool fails = c.expected != LXR_OK;

        // A non-null pointer that the call must overwrite with null on failure; it is never used
        // as an object.
        CTestObj* obj = reinterpret_cast<CTestObj*>(&gTally);
        EXPECT_EQ(c.expected, CTestObj::CreateObject(&obj));
        EXPECT_EQ(fails, obj == nullptr);
        DropUncounted(obj);

        CTestObj* plain = CTestObj::CreateObject();
        EXPECT_EQ(fails, plain == nullptr);
        DropUncounted(plain);

        IUnknown* unk = reinterpret_cast<IUnknown*>(&gTally);
        EXPECT_EQ(c.expected, CTestObj::CreateInstance(&unk));
        EXPECT_EQ(fails, unk == nullptr);
        if (unk)
            unk->Release();

        // Three creation routes make three objects, and all are destroyed whether or not creation
        // succeeded.
        EXPECT_EQ(3, gTally.constructed);
        EXPECT_EQ(3, gTally.destroyed);
        // A failed construction is undone without FinalRelease.
        EXPECT_EQ(fails ? 0 : 3, gTally.finalReleased);
    }
}

TEST_F(UnknownImp, HooksMayTakeAndDropReferences)
{
    CTestObj::zHooksTakeReferences = true;
    IUnknown* unk = nullptr;
    // The reference FinalConstruct takes and drops during creation does not destroy the object.
    ASSERT_EQ(LXR_OK, CTestObj::CreateInstance(&unk));
    EXPECT_EQ(0, gTally.destroyed);
    // FinalRelease also takes and drops a reference during teardown, yet the object is destroyed
    // only once.
    EXPECT_EQ(0u, unk->Release());
    EXPECT_EQ(1, gTally.destroyed);
    EXPECT_EQ(1, gTally.finalReleased);
}

TEST_F(UnknownImp, NullOutLocationCreatesNothing)
{
    // Each route checks the out location before constructing anything.
    EXPECT_EQ(LXR_NULL_POINTER, CTestObj::CreateInstance(nullptr));
    COuter outer;
    EXPECT_EQ(LXR_NULL_POINTER, CTestObj::CreateInstance(&outer, nullptr));
    EXPECT_EQ(LXR_NULL_POINTER, CTestObj::CreateObject(nullptr));
    EXPECT_EQ(0, gTally.constructed);
}

TEST_F(UnknownImp, AggregatedObjectCountsTheOuterObject)
{
    COuter outer;
    IUnknown* inner = nullptr;
    ASSERT_EQ(LXR_OK, CTestObj::CreateInstance(&outer, &inner));
    EXPECT_EQ(0, outer.count);  // the outer object is not counted by creation

    // The private unknown reaches the inner interfaces; the pointer counts
    // the outer object.
    IQVStreamableObj* face = Face(inner);
    CTestObj* obj = static_cast<CTestObj*>(face);
    EXPECT_NE(obj->Unknown(), inner);
    // The query went through the private unknown, but the reference it added belongs to the outer
    // object.
    EXPECT_EQ(1, outer.count);

    EXPECT_EQ(2u, face->AddRef());
    // The CUnknownIMP part's public AddRef also counts the outer object, while Count stays 0.
    EXPECT_EQ(3u, obj->Unknown()->AddRef());
    EXPECT_EQ(3, outer.count);
    EXPECT_EQ(0, obj->Count());
    face->Release();
    face->Release();
    face->Release();
    // The count is back to 0 and nothing is destroyed, since only the outer object was counted.
    EXPECT_EQ(0, outer.count);

    // Queries through the inner faces are the outer object's to answer.
    void* out = nullptr;
    EXPECT_EQ(LXR_NO_INTERFACE, face->QueryInterface(IID_IQVStreamableObj, &out));
    EXPECT_EQ(1, outer.queries);

    // The private unknown counts only itself.
    EXPECT_EQ(2u, inner->AddRef());
    // The private unknown keeps its own count, apart from m_lRefCount, which stays 0: it starts at
    // 1 from creation, goes up to 2 and back.
    EXPECT_EQ(1u, inner->Release());
    EXPECT_EQ(0, outer.count);
    EXPECT_EQ(0, obj->Count());
    EXPECT_EQ(0, gTally.destroyed);

    EXPECT_EQ(0u, inner->Release());
    // Releasing the private unknown's last reference destroys the object without FinalRelease.
    EXPECT_EQ(1, gTally.destroyed);
    EXPECT_EQ(0, gTally.finalReleased);
}

}  // namespace
