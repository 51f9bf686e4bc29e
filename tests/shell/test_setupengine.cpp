// The engine interface is called by position.
#include "engine/setupengine.h"

#include <gtest/gtest.h>

#include "tests/shell/shelltest.h"

using shelltest::SlotOf;

namespace {

// SlotOf gives the position of a virtual function in the interface's table; callers reach the
// engine by position, so moving any listed declaration in ISetupEngine changes its slot and breaks
// binary compatibility with engines already built.
TEST(SetupEngine, OperationsKeepTheirSlots) {
    using E = ISetupEngine;
    // Each listed operation is checked against its own SETENG_SLOT_ constant rather than against a
    // neighbour, so a failure names the operation that moved.
    EXPECT_EQ(SlotOf(&E::QueryInterface), size_t(SETENG_SLOT_QUERYINTERFACE));
    EXPECT_EQ(SlotOf(&E::Release), size_t(SETENG_SLOT_RELEASE));
    EXPECT_EQ(SlotOf(&E::Initialize), size_t(SETENG_SLOT_INITIALIZE));
    EXPECT_EQ(SlotOf(&E::Shutdown), size_t(SETENG_SLOT_SHUTDOWN));
    EXPECT_EQ(SlotOf(&E::RunSetup), size_t(SETENG_SLOT_RUNSETUP));
    EXPECT_EQ(SlotOf(&E::Cancel), size_t(SETENG_SLOT_CANCEL));
    EXPECT_EQ(SlotOf(&E::GetProgress), size_t(SETENG_SLOT_GETPROGRESS));
    EXPECT_EQ(SlotOf(&E::SetMode), size_t(SETENG_SLOT_SETMODE));
    EXPECT_EQ(SlotOf(&E::GetMode), size_t(SETENG_SLOT_GETMODE));
    EXPECT_EQ(SlotOf(&E::GetDestination), size_t(SETENG_SLOT_GETDESTINATION));
    EXPECT_EQ(SlotOf(&E::GetLastErrorText), size_t(SETENG_SLOT_GETLASTERRORTEXT));
    EXPECT_EQ(SlotOf(&E::GetPostponeReboot), size_t(SETENG_SLOT_GETPOSTPONEREBOOT));
    EXPECT_EQ(SlotOf(&E::SetDestination), size_t(SETENG_SLOT_SETDESTINATION));
    EXPECT_EQ(SlotOf(&E::SetPostponeReboot), size_t(SETENG_SLOT_SETPOSTPONEREBOOT));
    EXPECT_EQ(SlotOf(&E::IsRebootRequired), size_t(SETENG_SLOT_ISREBOOTREQUIRED));
}

}  // namespace
