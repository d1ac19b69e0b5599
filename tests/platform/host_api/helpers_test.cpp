// The frame helpers over hand-made host callbacks: globals, handles, descriptor availability
// and closing, play information, the rectangle helpers and the debugger message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/host_api/host_api.h"

// These tests drive the host API helpers through handle and descriptor callback tables built by
// hand, so a refusal or failure by the host can be switched on from inside a test. The callbacks
// report through file-level state: fake counts the handle calls and tracks live handles, while
// gCloseResult and gWritten decide what the descriptor close callbacks hand back. The fixture
// resets fake around each test but not the other two, so a test that changes gCloseResult must
// restore it. The rectangle helpers take no record argument, so their test points gFilterRecord at
// a local record and clears it afterwards.
FilterRecordPtr gFilterRecord = nullptr;
SPBasicSuite* sSPBasic = nullptr;

namespace {

// Handle callbacks over malloc, counting what the helpers ask of them.
struct Fake {
    // Handles made by FakeNew and not yet disposed; it lets a repeated dispose be ignored and
    // leftovers be freed in TearDown.
    std::set<Handle> live;
    // These count calls, not successes: a refused allocation still raises news, and disposing of
    // an unknown handle still raises disposes.
    int news = 0, disposes = 0, locks = 0, unlocks = 0;
    bool failNew = false, failLock = false;
} fake;

Handle FakeNew(int32 size) {
    ++fake.news;
    // A negative size has to be refused before the size_t conversion below, which would turn it
    // into a huge request.
    if (fake.failNew || size < 0) return nullptr;
    // A handle is a pointer to a pointer, so there are two blocks: this one holds the address of
    // the data block. The extra byte keeps a request of size 0 from asking calloc for nothing.
    Handle h = static_cast<Handle>(std::malloc(sizeof(char*)));
    *h = static_cast<char*>(std::calloc(size_t(size) + 1, 1));
    fake.live.insert(h);
    return h;
}
void FakeDispose(Handle h) {
    ++fake.disposes;
    // Erasing comes first, so a null or already disposed handle is counted but never freed twice.
    if (!fake.live.erase(h)) return;
    // The data block goes first because its address is stored in the handle block.
    std::free(*h);
    std::free(h);
}
int32 FakeSize(Handle) { return 0; }
OSErr FakeSetSize(Handle, int32) { return noErr; }
// The data never moves, so locking the same handle again yields the same address; the relock test
// depends on that when it compares again with g.
Ptr FakeLock(Handle h, Boolean) {
    ++fake.locks;
    return fake.failLock ? nullptr : *h;
}
void FakeUnlock(Handle) { ++fake.unlocks; }

HandleProcs Procs() {
    // The count of 8 takes in the six fakes and the two null entries. The "complete" case below
    // expects this table to be usable, so those two may stay null.
    return HandleProcs{1,           8,        FakeNew,    FakeDispose, FakeSize,
                       FakeSetSize, FakeLock, FakeUnlock, nullptr,     nullptr};
}

class Helpers : public ::testing::Test {
protected:
    void SetUp() override { fake = Fake(); }
    void TearDown() override {
        // The loop walks a copy because FakeDispose erases from fake.live, which would invalidate
        // the iterator.
        for (Handle h : std::set<Handle>(fake.live)) FakeDispose(h);
    }
};

// The first two members must stay first and in this order, since AllocateGlobals fills them by
// position.
struct TestGlobals {
    int16* result;
    void* block;
    int inits;
};

// Counts up instead of setting a flag, so a second run on the same record would show as 2.
void Init(Ptr p) { ++reinterpret_cast<TestGlobals*>(p)->inits; }

TEST_F(Helpers, AllocateGlobalsMakesOnceThenRelocks) {
    HandleProcs procs = Procs();
    // Starts non-zero so that the 0 expected later can only have been written by the helper.
    int16 result = 99;
    int block = 0;
    // Carries the record from one call to the next: 0 means none exists yet, and the second call
    // finds the first record through it.
    intptr_t data = 0;
    auto* g = reinterpret_cast<TestGlobals*>(
        AllocateGlobals(&result, &block, &procs, sizeof(TestGlobals), &data, Init));
    ASSERT_NE(g, nullptr);
    EXPECT_NE(data, 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(g->result, &result);
    EXPECT_EQ(g->block, &block);
    EXPECT_EQ(g->inits, 1);
    // New addresses for the second call show that both slots are refreshed even when the record is
    // reused.
    int16 result2 = 5;
    int block2 = 0;
    auto* again = reinterpret_cast<TestGlobals*>(
        AllocateGlobals(&result2, &block2, &procs, sizeof(TestGlobals), &data, Init));
    EXPECT_EQ(again, g);
    EXPECT_EQ(again->inits, 1) << "the initialiser runs on a new record only";
    EXPECT_EQ(again->result, &result2);
    EXPECT_EQ(again->block, &block2);
    EXPECT_EQ(result2, 0);
    EXPECT_EQ(fake.news, 1);
}

TEST_F(Helpers, AllocateGlobalsFailures) {
    int16 result = 0;
    intptr_t data = 0;
    HandleProcs procs = Procs();
    fake.failNew = true;
    EXPECT_EQ(AllocateGlobals(&result, nullptr, &procs, sizeof(TestGlobals), &data, Init), nullptr);
    fake.failNew = false;
    fake.failLock = true;
    EXPECT_EQ(AllocateGlobals(&result, nullptr, &procs, sizeof(TestGlobals), &data, Init), nullptr);
    EXPECT_EQ(fake.disposes, 1) << "a handle that cannot be locked is given back";
    // The slot must stay 0 after a failure, or the next call would take a disposed handle for an
    // existing record.
    EXPECT_EQ(data, 0);
    fake.failLock = false;
    // Too small to hold the two slots the helper writes.
    EXPECT_EQ(AllocateGlobals(&result, nullptr, &procs, sizeof(void*), &data, Init), nullptr);
    HandleProcs old = Procs();
    old.handleProcsVersion = 2;
    EXPECT_EQ(AllocateGlobals(&result, nullptr, &old, sizeof(TestGlobals), &data, Init), nullptr);
}

TEST_F(Helpers, HandleHelpersNeedCompleteCallbacks) {
    struct Case {
        const char* what;
        void (*spoil)(HandleProcs*);
        bool usable;
    } cases[] = {
        {"complete", [](HandleProcs*) {}, true},
        {"newer version", [](HandleProcs* p) { p->handleProcsVersion = 2; }, false},
        {"too few routines", [](HandleProcs* p) { p->numHandleProcs = 7; }, false},
        {"no new", [](HandleProcs* p) { p->newProc = nullptr; }, false},
        {"no set-size", [](HandleProcs* p) { p->setSizeProc = nullptr; }, false},
    };
    for (const Case& c : cases) {
        HandleProcs p = Procs();
        c.spoil(&p);
        Handle h = HostNewHandle(&p, 4);
        EXPECT_EQ(h != nullptr, c.usable) << c.what;
        // Called for the spoiled tables and null handles too; only the complete case may reach
        // FakeUnlock, hence the single unlock expected at the end.
        HostUnlockHandle(&p, h);
        if (h) FakeDispose(h);
    }
    EXPECT_EQ(HostNewHandle(nullptr, 4), nullptr);
    EXPECT_EQ(fake.unlocks, 1);
}

// Descriptor callbacks: only their presence matters to the availability test.
PIReadDescriptor Open(PIDescriptorHandle, DescriptorKeyIDArray) { return nullptr; }
OSErr gCloseResult = noErr;
OSErr CloseRead(PIReadDescriptor) { return gCloseResult; }
PIWriteDescriptor OpenW() { return nullptr; }
Handle gWritten = nullptr;
OSErr CloseWrite(PIWriteDescriptor, PIDescriptorHandle* h) {
    *h = gWritten;
    // The handle is handed over even when an error is returned, which lets the writer test check
    // both at once.
    return gCloseResult;
}

ReadDescriptorProcs ReadProcs() {
    ReadDescriptorProcs r;
    std::memset(&r, 0, sizeof r);
    r.readDescriptorProcsVersion = 0;
    r.numReadDescriptorProcs = 18;
    // Any non-NULL routine will do for the routines this test never calls.
    void (**slot)() = reinterpret_cast<void (**)()>(&r.openReadDescriptorProc);
    // Treats the routine pointers as one contiguous run, so the count must not exceed the pointers
    // that follow the first field. The two real callbacks are assigned afterwards, as the loop
    // would overwrite them.
    for (int i = 0; i < 18; ++i) slot[i] = reinterpret_cast<void (*)()>(&Open);
    r.openReadDescriptorProc = Open;
    r.closeReadDescriptorProc = CloseRead;
    return r;
}

WriteDescriptorProcs WriteProcs() {
    WriteDescriptorProcs w;
    std::memset(&w, 0, sizeof w);
    w.numWriteDescriptorProcs = 16;
    void (**slot)() = reinterpret_cast<void (**)()>(&w.openWriteDescriptorProc);
    for (int i = 0; i < 16; ++i) slot[i] = reinterpret_cast<void (*)()>(&OpenW);
    w.openWriteDescriptorProc = OpenW;
    w.closeWriteDescriptorProc = CloseWrite;
    return w;
}

TEST_F(Helpers, DescriptorAvailability) {
    struct Case {
        const char* what;
        void (*spoil)(PIDescriptorParameters*, ReadDescriptorProcs*, WriteDescriptorProcs*);
        bool available, newer;
    } cases[] = {
        {"complete, no descriptor",
         [](PIDescriptorParameters*, ReadDescriptorProcs*, WriteDescriptorProcs*) {}, true, false},
        {"no reader",
         [](PIDescriptorParameters* p, ReadDescriptorProcs*, WriteDescriptorProcs*) {
             p->readDescriptorProcs = nullptr;
         },
         false, false},
        {"newer reader",
         [](PIDescriptorParameters*, ReadDescriptorProcs* r, WriteDescriptorProcs*) {
             r->readDescriptorProcsVersion = 1;
         },
         false, true},
        {"short writer",
         [](PIDescriptorParameters*, ReadDescriptorProcs*, WriteDescriptorProcs* w) {
             w->numWriteDescriptorProcs = 15;
         },
         false, false},
        {"missing routine",
         [](PIDescriptorParameters*, ReadDescriptorProcs* r, WriteDescriptorProcs*) {
             r->getPinnedUnitFloatProc = nullptr;
         },
         false, false},
        {"missing put",
         [](PIDescriptorParameters*, ReadDescriptorProcs*, WriteDescriptorProcs* w) {
             w->putScopedObjectProc = nullptr;
         },
         false, false},
    };
    for (const Case& c : cases) {
        ReadDescriptorProcs r = ReadProcs();
        WriteDescriptorProcs w = WriteProcs();
        PIDescriptorParameters p{0, plugInDialogDontDisplay, plugInDialogOptional, nullptr, &w, &r};
        // The parameters already point at r and w, so spoiling either table is seen through p.
        c.spoil(&p, &r, &w);
        // Neither 0 nor 1, so a helper that left the flag unwritten would fail the cases that
        // expect false.
        Boolean newer = 7;
        EXPECT_EQ(bool(HostDescriptorAvailable(&p, &newer)), c.available) << c.what;
        EXPECT_EQ(bool(newer), c.newer) << c.what;
    }
    Boolean newer = 0;
    EXPECT_FALSE(HostDescriptorAvailable(nullptr, &newer));
}

TEST_F(Helpers, ClosingReaderAndWriterMovesTheDescriptorAndPassesErrorsOn) {
    HandleProcs procs = Procs();
    ReadDescriptorProcs r = ReadProcs();
    WriteDescriptorProcs w = WriteProcs();
    // recordInfo starts as required so that the change to optional after writing is visible.
    PIDescriptorParameters p{0, plugInDialogDisplay, plugInDialogRequired, FakeNew(4), &w, &r};
    EXPECT_TRUE(HostPlayDialog(&p));
    // Any non-null address serves as the token, because the fake close callbacks never look at it.
    PIReadDescriptor rt = reinterpret_cast<PIReadDescriptor>(&p);
    gCloseResult = errMissingParameter;
    EXPECT_EQ(HostCloseReader(&p, &procs, &rt), errMissingParameter);
    EXPECT_EQ(rt, nullptr);
    EXPECT_EQ(p.descriptor, nullptr);
    EXPECT_EQ(fake.disposes, 1);

    p.descriptor = FakeNew(4);
    gWritten = FakeNew(8);
    gCloseResult = memFullErr;
    PIWriteDescriptor wt = reinterpret_cast<PIWriteDescriptor>(&p);
    EXPECT_EQ(HostCloseWriter(&p, &procs, &wt), memFullErr)
        << "a failed close is reported, not hidden";
    EXPECT_EQ(p.descriptor, gWritten);
    EXPECT_EQ(p.recordInfo, plugInDialogOptional);
    EXPECT_EQ(wt, nullptr);
    EXPECT_EQ(fake.disposes, 2) << "the old descriptor is given back";
    gCloseResult = noErr;
    for (int16 play : {plugInDialogDontDisplay, plugInDialogSilent}) {
        p.playInfo = play;
        EXPECT_FALSE(HostPlayDialog(&p));
    }
    EXPECT_FALSE(HostPlayDialog(nullptr));
}

TEST_F(Helpers, RectanglesUseThe32BitFieldsOnlyWhenBothSidesAgree) {
    struct Case {
        bool big;
        int32 flag;
    } cases[] = {{false, 0}, {true, 0}, {true, 1}};
    for (const Case& c : cases) {
        // Zeroed records make an untouched rectangle read 0, which is how the checks below spot a
        // write to the wrong side.
        FilterRecord rec{};
        BigDocumentStruct big{};
        rec.filterRect = Rect{1, 2, 3, 4};
        big.filterRect32 = VRect{10, 20, 70000, 40};
        big.PluginUsing32BitCoordinates = c.flag;
        rec.bigDocumentData = c.big ? &big : nullptr;
        gFilterRecord = &rec;
        bool wide = c.big && c.flag;
        VRect f = GetFilterRect();
        EXPECT_EQ(f.bottom, wide ? 70000 : 3);
        EXPECT_EQ(f.left, wide ? 20 : 2);
        // The bottom does not fit 16 bits: 70000 - 65536 = 4464 is what the narrow field keeps.
        SetInRect(VRect{-1, 5, 70000, 9});
        SetOutRect(VRect{0, 1, 2, 3});
        SetMaskRect(VRect{4, 5, 6, 7});
        if (wide) {
            EXPECT_EQ(big.inRect32.bottom, 70000);
            EXPECT_EQ(big.outRect32.right, 3);
            EXPECT_EQ(big.maskRect32.top, 4);
            EXPECT_EQ(rec.inRect.bottom, 0);
        } else {
            EXPECT_EQ(rec.inRect.top, -1);
            EXPECT_EQ(rec.inRect.bottom, 4464) << "only the low 16 bits fit";
            EXPECT_EQ(rec.outRect.right, 3);
            EXPECT_EQ(rec.maskRect.top, 4);
            EXPECT_EQ(big.inRect32.bottom, 0);
        }
    }
    // The record was local to the loop, so the global would otherwise dangle.
    gFilterRecord = nullptr;
}

TEST(DebugStr, WritesTheLengthPrefixedMessageToStandardError) {
    // The hex escape ends at H because that is not a hex digit; a message starting with A to F
    // would be swallowed into the length byte.
    const unsigned char message[] = "\x05HELLO and what follows the length is not shown";
    testing::internal::CaptureStderr();
    DebugStr(message);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "HELLO\n");
}

}  // namespace
