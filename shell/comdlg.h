// The shell's dialogs. On a console the only one is the progress display:
// a single line of dots on standard output.
#ifndef LX_SHELL_COMDLG_H
#define LX_SHELL_COMDLG_H

#include <stdint.h>

class ComDlg {
public:
    explicit ComDlg(int32_t id) : m_nDlgId(id) {}
    ComDlg(const ComDlg&) = delete;
    ComDlg& operator=(const ComDlg&) = delete;

    virtual int32_t OnInitDialog();
    int32_t GetDlgId() const { return m_nDlgId; }

protected:
    ~ComDlg() {}

    int32_t m_nDlgId;
};

// Construction starts the progress line, destruction ends it; in between a
// dot stands for each multiple of ten percent reached exactly.
class QVProgressDlg final : public ComDlg {
public:
    enum { IDD_PROGRESS = 800 };

    QVProgressDlg();
    ~QVProgressDlg();

    // Always 1: the console display never asks to stop.
    int32_t SetProgress(uint16_t percent);
    // The console line does not show the product name.
    void SetDisplayName(const char* name);

private:
    uint16_t m_usProgress;
};

#endif
