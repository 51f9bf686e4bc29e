// QVMemFile: reads, seeks and the progress reported per read.
#include "shell/memfile.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "com/guids.h"
#include "tests/shell/shelltest.h"

using shelltest::TestShellApp;

namespace {

// Records every completion: its name, status and delivered bytes.
class Recorder final : public IVKAFileResponse {
public:
    // One entry per completion callback; bytes are copied at delivery, so later reuse of the
    // buffer cannot alter them.
    struct Call {
        std::string name;
        LXRESULT status;
        bool hasBuffer;
        std::string bytes;
    };
    std::vector<Call> calls;
    // Read passes this answer back to its caller.
    LXRESULT readAnswer = LXR_OK;
    // The count is of all recorded calls, not only reads; Open clears the list, so with 3 the 3rd,
    // 6th and later calls are kept.
    int keepEvery = 0;               // keep every n-th delivered buffer (counted up)
    std::vector<IVKABuffer*> kept;

    LXRESULT QueryInterface(const _GUID&, void** out) override {
        *out = nullptr;
        return LXR_NO_INTERFACE;
    }
    // The reference count is only a counter, since the recorder lives inside the fixture; a count
    // of 0 after Close shows the file let go.
    uint32_t AddRef() override { return uint32_t(++refs); }
    uint32_t Release() override { return uint32_t(--refs); }
    LXRESULT InitDone(LXRESULT status) override { return Note("InitDone", status); }
    LXRESULT CloseDone(LXRESULT status) override { return Note("CloseDone", status); }
    LXRESULT ReadDone(LXRESULT status, IVKABuffer* buffer) override {
        Call call{"ReadDone", status, buffer != nullptr, ""};
        if (buffer) {
            unsigned char* data = nullptr;
            uint32_t length = 0;
            buffer->Get(data, length);
            call.bytes.assign(reinterpret_cast<char*>(data), length);
        }
        calls.push_back(call);
        if (buffer && keepEvery > 0 && calls.size() % size_t(keepEvery) == 0) {
            // The extra reference keeps the file from reusing this buffer; the test releases it at
            // the end.
            buffer->AddRef();
            kept.push_back(buffer);
        }
        return readAnswer;
    }
    LXRESULT WriteDone(LXRESULT status) override { return Note("WriteDone", status); }

    LXRESULT SeekDone(LXRESULT status) override { return Note("SeekDone", status); }

    int refs = 0;

private:
    LXRESULT Note(const char* name, LXRESULT status) {
        calls.push_back({name, status, false, ""});
        return LXR_OK;
    }
};

class MemFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The shell app's recorded progress and progress answer are static, so they are reset
        // before each test.
        TestShellApp::Reset();
        app = TestShellApp::Create();
    }
    void TearDown() override { app->Release(); }

    QVMemFile* Open(const unsigned char* data, uint32_t size) {
        QVMemFile* file = new QVMemFile(data, size, app);
        file->AddRef();
        EXPECT_EQ(file->Init(5, &response), LXR_OK);
        // Clearing the InitDone entry leaves only the test's own completions.
        response.calls.clear();
        return file;
    }

    TestShellApp* app = nullptr;
    Recorder response;
};

const unsigned char kTen[] = "0123456789";

// Progress is the position as a percentage of the size: 4 of 10 gives 40, then 80, then 100. The
// read at the end reports END_OF_DATA with no buffer and adds no progress.
TEST_F(MemFileTest, ReadsInPiecesWithProgressThenEndOfData) {
    QVMemFile* file = Open(kTen, 10);
    EXPECT_EQ(file->Read(4), LXR_OK);
    EXPECT_EQ(file->Read(4), LXR_OK);
    EXPECT_EQ(file->Read(4), LXR_OK);
    EXPECT_EQ(file->Read(4), LXR_END_OF_DATA);
    ASSERT_EQ(response.calls.size(), 4u);
    EXPECT_EQ(response.calls[0].bytes, "0123");
    EXPECT_EQ(response.calls[1].bytes, "4567");
    EXPECT_EQ(response.calls[2].bytes, "89");
    EXPECT_EQ(response.calls[3].status, LXR_END_OF_DATA);
    EXPECT_FALSE(response.calls[3].hasBuffer);
    EXPECT_EQ(TestShellApp::progress, (std::vector<uint16_t>{40, 80, 100}));

    EXPECT_EQ(file->Close(), LXR_OK);
    EXPECT_EQ(response.calls.back().name, "CloseDone");
    EXPECT_EQ(response.refs, 0) << "Close lets go of the response";
    file->Release();
}

TEST_F(MemFileTest, BuffersKeptByTheResponseNeverChange) {
    // Buffers are reused once no one else holds them; a kept one must stay
    // as delivered while later reads go on.
    std::string data;
    // Letters followed by indexes make 20 + 162 = 182 bytes. Read 7 at a time, that gives 26
    // buffers and then an end call; keeping every third call holds 8 buffers.
    for (int i = 0; i < 64; ++i) data += char('A' + i % 26) + std::to_string(i);
    QVMemFile* file = Open(reinterpret_cast<const unsigned char*>(data.data()), uint32_t(data.size()));
    response.keepEvery = 3;
    std::string delivered;
    while (file->Read(7) == LXR_OK) {
    }
    for (const Recorder::Call& call : response.calls) delivered += call.bytes;
    EXPECT_EQ(delivered, data);
    ASSERT_GT(response.kept.size(), 5u);
    for (size_t i = 0; i < response.kept.size(); ++i) {
        IVKABuffer* buffer = response.kept[i];
        // kept[i] came from call number 3i+3, which is index 3i+2.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer->GetBuffer()), buffer->GetSize()),
                  response.calls[3 * i + 2].bytes);
        buffer->Release();
    }
    file->Close();
    file->Release();
}

TEST_F(MemFileTest, ReadAnswersWithTheResponsesResult) {
    QVMemFile* file = Open(kTen, 10);
    response.readAnswer = LXR_INVALID_FILE;
    EXPECT_EQ(file->Read(3), LXR_INVALID_FILE);
    file->Close();
    file->Release();
}

TEST_F(MemFileTest, RefusedProgressStillDeliversTheDataAndCancels) {
    QVMemFile* file = Open(kTen, 10);
    // An answer of 0 refuses the progress report: the read still delivers its six bytes, but
    // reports and returns LXR_CANCELLED.
    TestShellApp::progressAnswer = 0;
    EXPECT_EQ(file->Read(6), LXR_CANCELLED);
    ASSERT_EQ(response.calls.size(), 1u);
    EXPECT_EQ(response.calls[0].status, LXR_CANCELLED);
    EXPECT_EQ(response.calls[0].bytes, "012345");
    file->Close();
    file->Release();
}

TEST_F(MemFileTest, Seeks) {
    struct Case {
        uint32_t start;  // position before the seek
        uint32_t offset;
        int32_t relative;
        LXRESULT reported;
        std::string nextRead;  // what a Read(2) then delivers
    };
    // A relative value of 0 seeks from the start, and any other value seeks from the current
    // position. Seek itself returns OK; the outcome arrives through SeekDone. 4 + 0xFFFFFFFE would
    // wrap to 2, so it is refused instead.
    const Case cases[] = {
        {0, 10, 0, LXR_OK, ""},            // exactly the end: the next read finds nothing
        {3, 11, 0, LXR_FAIL, "34"},        // past the end: position unchanged
        {4, 0, 1, LXR_OK, "45"},           // relative 0 stays
        {4, 3, 1, LXR_OK, "78"},           // relative
        {4, 0xFFFFFFFEu, 1, LXR_FAIL, "45"},  // relative, beyond 32 bits
    };
    for (const Case& c : cases) {
        QVMemFile* file = Open(kTen, 10);
        file->Seek(c.start, 0);
        response.calls.clear();
        EXPECT_EQ(file->Seek(c.offset, c.relative), LXR_OK);
        ASSERT_EQ(response.calls.size(), 1u);
        EXPECT_EQ(response.calls[0].name, "SeekDone");
        EXPECT_EQ(response.calls[0].status, c.reported) << c.start << "+" << c.offset;
        file->Read(2);
        EXPECT_EQ(response.calls.back().bytes, c.nextRead) << c.start << "+" << c.offset;
        file->Close();
        file->Release();
    }
}

// Above 42,949,671 the share is position / (size / 100): exact integer
// arithmetic would give 97 and the overflowing product 12.
TEST_F(MemFileTest, LargePayloadSwitchesToTheDivisionForm) {
    const uint32_t size = 50000050;
    // The content does not matter, only the positions; calloc gives 50,000,050 zero bytes.
    unsigned char* data = static_cast<unsigned char*>(calloc(size, 1));
    ASSERT_NE(data, nullptr);
    QVMemFile* file = Open(data, size);
    file->Seek(42949670, 0);
    file->Read(1);  // 42,949,671: still the product form
    file->Seek(48999999, 0);
    file->Read(1);
    file->Seek(size - 1, 0);
    file->Read(1);
    // 42,949,671 × 100 / 50,000,050 gives 85. At 49,000,000, 49,000,000 / 500,000 gives 98. At the
    // end, 50,000,050 / 500,000 is still 100.
    EXPECT_EQ(TestShellApp::progress, (std::vector<uint16_t>{85, 98, 100}));
    file->Close();
    file->Release();
    free(data);
}

TEST_F(MemFileTest, WithoutAResponseReadsStillAdvanceAndReport) {
    // Without Init no response is attached, yet reads advance and report 50 and then 100.
    QVMemFile* file = new QVMemFile(kTen, 10, app);
    file->AddRef();
    EXPECT_EQ(file->Read(5), LXR_OK);
    EXPECT_EQ(file->Read(5), LXR_OK);
    EXPECT_EQ(file->Read(5), LXR_END_OF_DATA);
    EXPECT_EQ(TestShellApp::progress, (std::vector<uint16_t>{50, 100}));
    file->Release();
}

TEST_F(MemFileTest, RefusedOperations) {
    // There is no shell app here, and Init with these flags is refused before any response is
    // attached.
    QVMemFile* file = new QVMemFile(kTen, 10, nullptr);
    file->AddRef();
    EXPECT_EQ(file->Init(4, &response), LXR_UNEXPECTED);
    EXPECT_TRUE(response.calls.empty()) << "no InitDone without read access";
    const char* name = "untouched";
    EXPECT_EQ(file->GetFilename(name), LXR_UNEXPECTED);
    EXPECT_STREQ(name, "untouched");
    EXPECT_EQ(file->Write(nullptr), LXR_UNEXPECTED);
    EXPECT_EQ(file->Advise(0), LXR_UNEXPECTED);

    void* face = nullptr;
    // A successful QueryInterface hands out the file itself and adds a reference, so two Releases
    // bring the count from 2 down to 0.
    EXPECT_EQ(file->QueryInterface(IID_IVKAFileObject, &face), LXR_OK);
    EXPECT_EQ(face, static_cast<IVKAFileObject*>(file));
    // A refused interface also clears the out pointer.
    EXPECT_EQ(file->QueryInterface(IID_IVKABuffer, &face), LXR_NO_INTERFACE);
    EXPECT_EQ(face, nullptr);
    EXPECT_EQ(file->Release(), 1u);
    EXPECT_EQ(file->Release(), 0u);
}

}  // namespace
