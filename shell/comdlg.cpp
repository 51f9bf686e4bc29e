/*
 * Console forms of the shell dialogs: the progress display prints a heading, then a dot as
 * progress rises, then a newline.
 */
#include "shell/comdlg.h"

#include <stdio.h>

int32_t ComDlg::OnInitDialog() { return 1; }

QVProgressDlg::QVProgressDlg() : ComDlg(IDD_PROGRESS), m_usProgress(0) {
    printf("\nExtracting files for Quorvane installation...");
    fflush(stdout);
}

QVProgressDlg::~QVProgressDlg() {
    printf("\n");
    fflush(stdout);
}

int32_t QVProgressDlg::SetProgress(uint16_t percent) {
    if (m_usProgress >= percent) return 1;
    m_usProgress = percent;
    // A jump from 8 to 12 skips the dot for 10.
    if (percent % 10 == 0) {
        printf(".");
        fflush(stdout);
    }
    return 1;
}

void QVProgressDlg::SetDisplayName(const char*) {}
