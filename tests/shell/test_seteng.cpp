// The reference engine, loaded as the shell loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/setupengine.h"
#include "tests/support/testutil.h"

namespace {

// Copies exactly the length the buffer reports, so a trailing or embedded NUL stays in the string
// and takes part in the comparison.
std::string Text(IVKABuffer* buffer) {
    unsigned char* data = nullptr;
    uint32_t length = 0;
    buffer->Get(data, length);
    return std::string(reinterpret_cast<char*>(data), length);
}

TEST(ReferenceEngine, KeepsItsSettingsAndCancels) {
    // SETENG_LIBRARY_NAME is joined to "/lib/" by literal concatenation, so it has to expand to a
    // string literal.
    void* library = dlopen((lxtest::BuildDir() + "/lib/" SETENG_LIBRARY_NAME).c_str(), RTLD_LAZY);
    ASSERT_NE(library, nullptr) << dlerror();
    auto create = reinterpret_cast<PFNVKACREATEINSTANCE>(dlsym(library, SETENG_ENTRY_POINT_NAME));
    ASSERT_NE(create, nullptr);
    ISetupEngine* engine = nullptr;
    create(&engine);
    ASSERT_NE(engine, nullptr);

    // A new engine reports mode -1 and no postponed reboot until the setters run.
    EXPECT_EQ(engine->GetMode(), -1);
    EXPECT_EQ(engine->GetPostponeReboot(), 0);
    engine->SetMode(1);
    engine->SetPostponeReboot(1);
    engine->SetDestination("/opt/my app");
    EXPECT_EQ(engine->GetMode(), 1);
    EXPECT_EQ(engine->GetPostponeReboot(), 1);
    IVKABuffer* destination = nullptr;
    ASSERT_EQ(engine->GetDestination(&destination), LXR_OK);
    // 12 is the 11 characters of "/opt/my app" plus the terminating NUL, which GetDestination
    // includes in the buffer's length.
    EXPECT_EQ(Text(destination), std::string("/opt/my app", 12)) << "the text with its NUL";
    destination->Release();

    EXPECT_EQ(engine->Initialize(nullptr, nullptr, 0), LXR_OK);
    EXPECT_EQ(engine->RunSetup(), LXR_OK);
    EXPECT_EQ(engine->GetProgress(), 100u);
    // Cancel after a completed run makes the next RunSetup return LXR_CANCELLED instead of LXR_OK.
    engine->Cancel();
    EXPECT_EQ(engine->RunSetup(), LXR_CANCELLED);
    EXPECT_EQ(engine->IsRebootRequired(), 0);
    EXPECT_EQ(engine->Shutdown(), LXR_OK);
    // The engine came from the create function holding one reference and was never AddRef'd, so
    // this Release must bring the count to 0.
    EXPECT_EQ(engine->Release(), 0u);
}

}  // namespace
