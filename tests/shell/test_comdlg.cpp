// The console progress line.
#include "shell/comdlg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char kBanner[] = "\nExtracting files for Quorvane installation...";

// Everything one progress display prints for the sequence.
std::string Line(const std::vector<uint16_t>& sequence) {
    // Stdout is captured across the dialog's whole lifetime, so the returned text holds the banner
    // and final newline, which appear even for an empty sequence.
    testing::internal::CaptureStdout();
    QVProgressDlg* dialog = new QVProgressDlg;
    for (uint16_t percent : sequence) EXPECT_EQ(dialog->SetProgress(percent), 1);
    delete dialog;
    return testing::internal::GetCapturedStdout();
}

TEST(ProgressLine, ADotForEachMultipleOfTenReachedExactly) {
    struct Case {
        std::vector<uint16_t> sequence;
        std::string dots;
    };
    // For {5, 9, 10, 10, 20, 25, 100}, the first 10, then 20 and then 100 each add a dot; the
    // repeated 10 adds none. For {8, 12, 100}, 12 passes 10 without hitting it and prints nothing.
    const Case cases[] = {
        {{}, ""},
        {{0}, ""},
        {{5, 9, 10, 10, 20, 25, 100}, "..."},
        {{8, 12, 100}, "."},
        {{30, 20, 10}, "."},  // only increases count
        {{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, ".........."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Line(c.sequence), kBanner + c.dots + "\n") << c.dots.size() << " dots expected";
}

}  // namespace
