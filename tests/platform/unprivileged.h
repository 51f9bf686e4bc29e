// Runs a check as an unprivileged user, so that permission checks root
// would bypass take effect.
#ifndef LX_TESTS_PLATFORM_UNPRIVILEGED_H
#define LX_TESTS_PLATFORM_UNPRIVILEGED_H

#include <unistd.h>

#include <functional>

#include "tests/support/testutil.h"

namespace lxtest {

// fn's result (0..254), or -1 when no unprivileged run is possible.
inline int RunUnprivileged(const std::function<int()>& fn) {
    if (geteuid() != 0) return fn();
    return RunAsUser(UnprivilegedUid(), UnprivilegedGid(), fn);
}

}  // namespace lxtest

#define LX_SKIP_IF_NOT_RUN(outcome) \
    if ((outcome) == -1) GTEST_SKIP() << "cannot run as an unprivileged user here"

#endif
