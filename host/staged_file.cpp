// Files written beside their targets and put in place only when complete.
#include "host/staged_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "host/image_formats.h"

namespace host {

using files::Fail;
using files::FileFormat;

namespace {

// Writing goes to a temporary beside the target, so the rename is atomic within one file
// system and a failure at any point leaves the target as it was.
//
// A signal that ends the process must not leave a temporary behind (they are as large as
// the image), nor, in the middle of a CommitTogether, some targets new and others old. The
// handler can use no allocation and no lock, so every temporary's name sits in a fixed slot
// from before its file exists until after it is gone; the handler reads the slots and calls
// only unlink and rename.
enum SlotState : int {
    kFree = 0,
    kClaimed,    // taken, its names being written: the handler passes it by
    kTemp,       // temp is a file of this process: removed
    kNewTarget,  // as kTemp; in a commit also target, which had no old file to go back to
    kBackup,     // temp holds target's old file: in a commit it goes back, else it is removed
};

constexpr int kSlots = 32;

struct Slot {
    std::atomic<int> state{kFree};
    char temp[PATH_MAX];
    char target[PATH_MAX];
};

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the states");

Slot gSlots[kSlots];
std::atomic<int> gSignalled{0};
// 1 while a CommitTogether may have replaced some targets; whoever moves it away from 1
// first, the commit (to 0, done or rolled back) or the handler (to 2), decides the outcome.
std::atomic<int> gCommitting{0};
std::mutex gCommitMutex;  // one commit at a time, so that the flag has one meaning

// The old file goes back from its backup name to the target. Where the target was never
// replaced, the backup is a second link to it, which rename leaves in place (it does nothing
// between two names of one file), so the name is removed after it. Safe in the handler.
void PutBack(const char* backup, const char* target) {
    if (::rename(backup, target) == 0) ::unlink(backup);
}

void OnSignal(int sig) {
    gSignalled.store(1);
    const bool rollBack = gCommitting.exchange(2) == 1;
    // The new files go first, so that no rename of the commit can still succeed once the
    // old files are put back.
    for (Slot& s : gSlots) {
        const int state = s.state.load();
        if (state == kTemp || state == kNewTarget) ::unlink(s.temp);
    }
    for (Slot& s : gSlots) {
        const int state = s.state.load();
        if (state == kNewTarget && rollBack) ::unlink(s.target);
        if (state == kBackup) {
            if (rollBack)
                PutBack(s.temp, s.target);
            else
                ::unlink(s.temp);
        }
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// The handler runs on another thread and ends the process; this one must change nothing more.
[[noreturn]] void AwaitTheSignal() {
    for (;;) ::pause();
}

Slot* FindSlot(const std::string& temp) {
    for (Slot& s : gSlots)
        if (s.state.load() >= kTemp && temp == s.temp) return &s;
    return nullptr;
}

void SetState(const std::string& temp, SlotState state) {
    if (Slot* s = FindSlot(temp)) s->state.store(state);
}

// The temporary is gone or has become a target.
void Forget(const std::string& temp) { SetState(temp, kFree); }

// Names published before the file exists: a signal in between finds no file, or the file.
void Claim(const std::string& temp, const std::string& target) {
    if (temp.size() >= PATH_MAX || target.size() >= PATH_MAX)
        Fail(target, "the name is too long to write beside");
    for (Slot& s : gSlots) {
        int expected = kFree;
        if (!s.state.compare_exchange_strong(expected, kClaimed)) continue;
        std::memcpy(s.temp, temp.c_str(), temp.size() + 1);
        std::memcpy(s.target, target.c_str(), target.size() + 1);
        s.state.store(kTemp);
        return;
    }
    Fail(target, "too many files are being written at once");
}

// The part of a temporary's name after the dot and the target's name: ".PID-N.tmp".
std::string TempTail(long pid, unsigned n) {
    return "." + std::to_string(pid) + "-" + std::to_string(n) + ".tmp";
}

// Any name the target may have leaves room for the temporary's: the base is cut short so
// that dot, base and tail stay within the folder's name limit.
std::string TempName(const std::string& base, const std::string& tail) {
    return "." + base.substr(0, NAME_MAX - 1 - tail.size()) + tail;
}

void SplitPath(const std::string& path, std::string* dir, std::string* base) {
    const size_t slash = path.rfind('/');
    *dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    *base = slash == std::string::npos ? path : path.substr(slash + 1);
}

class TempFile {
public:
    // mode is the new file's, before the umask.
    TempFile(const std::string& target, mode_t mode) {
        static std::atomic<unsigned> counter{0};
        std::string dir, base;
        SplitPath(target, &dir, &base);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string candidate =
                dir + TempName(base, TempTail(long(::getpid()), counter.fetch_add(1)));
            Claim(candidate, target);
            // O_EXCL claims the name.
            int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            const int err = errno;
            if (fd >= 0) {
                ::close(fd);
                path_ = candidate;
                if (gSignalled.load()) {
                    ::unlink(path_.c_str());
                    AwaitTheSignal();
                }
                return;
            }
            // A name in use is a leftover of an earlier process with this pid, which a
            // signal meanwhile may remove without loss; it is not this process's file.
            Forget(candidate);
            if (err != EEXIST)
                Fail(target,
                     std::string("cannot create a file in its folder: ") + std::strerror(err));
        }
        Fail(target, "cannot find a free temporary name in its folder");
    }
    ~TempFile() {
        if (path_.empty()) return;
        ::unlink(path_.c_str());
        Forget(path_);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }

    // The caller takes over the finished temporary, and its slot.
    std::string Release() {
        std::string p = path_;
        path_.clear();
        return p;
    }

private:
    std::string path_;
};

// Temporaries of this target that a process which no longer exists left behind: a run
// killed outright cannot remove its own. Only names of exactly the temporary's form for
// this target are considered, and a process that still exists (or whose state cannot be
// known) keeps its file.
void RemoveStaleTemporaries(const std::string& target) {
    std::string dir, base;
    SplitPath(target, &dir, &base);
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return;
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        const size_t tmp = name.size() >= 4 ? name.size() - 4 : 0;
        if (name.size() < 8 || name[0] != '.' || name.compare(tmp, 4, ".tmp") != 0) continue;
        size_t dash = tmp;
        while (dash > 0 && std::isdigit(static_cast<unsigned char>(name[dash - 1]))) --dash;
        if (dash == tmp || dash == 0 || name[dash - 1] != '-') continue;
        size_t dot = dash - 1;
        while (dot > 0 && std::isdigit(static_cast<unsigned char>(name[dot - 1]))) --dot;
        if (dot == dash - 1 || dot == 0 || name[dot - 1] != '.') continue;
        --dot;
        const std::string tail = name.substr(dot);
        if (name != TempName(base, tail)) continue;
        errno = 0;
        const long long pid = std::strtoll(name.c_str() + dot + 1, nullptr, 10);
        if (errno != 0 || pid <= 0 || pid > INT_MAX || pid == ::getpid()) continue;
        if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) stale.push_back(dir + name);
    }
    ::closedir(d);
    for (const std::string& p : stale) ::unlink(p.c_str());
}

// The replaced file's permissions go to its successor, and its owner where the user may
// give it; set-id bits only with the owner they were meant for.
void KeepOwnerAndMode(const std::string& path, const std::string& temp, const struct stat& old) {
    mode_t mode = old.st_mode & 07777;
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
        if (::chown(temp.c_str(), old.st_uid, old.st_gid) != 0) {
            // The group alone, where the user belongs to it.
            if (::chown(temp.c_str(), uid_t(-1), old.st_gid) != 0) {
            }
            mode &= ~mode_t(S_ISUID | S_ISGID);
        }
    }
    if (::chmod(temp.c_str(), mode) != 0)
        Fail(path, std::string("cannot give the new file the old one's permissions: ") +
                       std::strerror(errno));
}

FileFormat CheckWritable(const std::string& path, const RasterShape& shape) {
    const FileFormat format = files::FormatFromName(path);
    files::CheckSize(path, shape.width, shape.height);
    if (format == FileFormat::kPng) {
        if (shape.channels < 1 || shape.channels > 4)
            Fail(path, "PNG holds 1 to 4 channels, not " + std::to_string(shape.channels));
        if (shape.bits != 8 && shape.bits != 16)
            Fail(path, "PNG holds 8 or 16 bits, not " + std::to_string(shape.bits));
    } else {
        if (shape.channels < 1 || shape.channels > 8)
            Fail(path, "TIFF holds 1 to 8 channels here, not " + std::to_string(shape.channels));
        if (shape.bits != 8 && shape.bits != 16 && shape.bits != 32)
            Fail(path, "TIFF holds 8, 16 or 32 bits, not " + std::to_string(shape.bits));
    }
    return format;
}

}  // namespace

StagedImageFile::StagedImageFile(const std::string& path, const RasterImage& img)
    : path_(path), target_(ReplaceableTarget(path)) {
    const RasterShape shape{img.width, img.height, img.channels, img.bits, img.metadata};
    CheckWritable(path, shape);
    const size_t per_row = size_t(img.width) * size_t(img.channels);
    const size_t expected = per_row * size_t(img.height);
    if (img.samples.size() != expected)
        Fail(path, "image holds " + std::to_string(img.samples.size()) + " samples, " +
                       std::to_string(expected) + " expected");
    Stage(shape, [&](int y0, int y1, float* samples) {
        std::memcpy(samples, img.samples.data() + size_t(y0) * per_row,
                    size_t(y1 - y0) * per_row * sizeof(float));
    });
}

StagedImageFile::StagedImageFile(const std::string& path, const RasterShape& shape,
                                 const RowsOut& rows)
    : path_(path), target_(ReplaceableTarget(path)) {
    CheckWritable(path, shape);
    Stage(shape, rows);
}

void StagedImageFile::Stage(const RasterShape& shape, const RowsOut& rows) {
    // The format follows the name the user gave, whatever a link there leads to.
    const FileFormat format = files::FormatFromName(path_);
    RemoveStaleTemporaries(target_);
    try {
        struct stat old;
        const bool replaces = ::stat(target_.c_str(), &old) == 0;
        // Until it has the old file's permissions, the new one is the user's alone.
        TempFile temp(target_, replaces ? 0600 : 0666);
        if (format == FileFormat::kPng)
            files::WritePng(path_, temp.path(), shape, rows);
        else
            files::WriteTiff(path_, temp.path(), shape, rows);
        if (replaces) KeepOwnerAndMode(path_, temp.path(), old);
        temp_ = temp.Release();
    } catch (const std::bad_alloc&) {
        Fail(path_, "not enough memory to write the image");
    }
}

StagedImageFile::~StagedImageFile() {
    if (temp_.empty()) return;
    ::unlink(temp_.c_str());
    Forget(temp_);
}

void StagedImageFile::Commit() {
    if (temp_.empty()) Fail(path_, "already put in place");
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        Fail(path_, std::string("cannot replace the file: ") + std::strerror(errno));
    Forget(temp_);
    temp_.clear();
}

void StagedImageFile::CommitTogether(const std::vector<StagedImageFile*>& files) {
    // A folder in a target's place is the likely refusal; it is found before anything moves.
    for (const StagedImageFile* f : files) {
        struct stat st;
        if (f != nullptr && ::stat(f->target_.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            Fail(f->path_, "cannot replace a folder with a file");
    }
    const std::lock_guard<std::mutex> lock(gCommitMutex);
    // Each old target is kept under a second name until every new one is in place: a hard
    // link, so the target never goes missing, or where links are not to be had a rename.
    // A signal meanwhile puts the old files back, as a failure here does.
    struct Undo {
        std::string target, backup;  // backup empty: there was no old file
    };
    std::vector<Undo> done;
    std::vector<std::string> placed;  // the temporaries renamed into place
    // Recording a step that is done must not itself fail.
    done.reserve(files.size());
    placed.reserve(files.size());
    auto forgetAll = [&] {
        for (StagedImageFile* f : files)
            if (f != nullptr && !f->temp_.empty()) SetState(f->temp_, kTemp);
        for (const std::string& p : placed) Forget(p);
        for (const Undo& u : done)
            if (!u.backup.empty()) Forget(u.backup);
    };
    gCommitting.store(1);
    // Whatever ends the loop early (a refused backup name, memory, a failed rename) puts
    // every file already replaced back as it was.
    try {
        for (StagedImageFile* f : files) {
            if (f == nullptr) continue;
            Undo u{f->target_, std::string()};
            if (::access(f->target_.c_str(), F_OK) == 0) {
                TempFile backup(f->target_, 0600);
                ::unlink(backup.path().c_str());
                // Marked before it holds the old file, so that a signal finds the old file
                // either still in place or under the backup's name, to go back.
                SetState(backup.path(), kBackup);
                if (::link(f->target_.c_str(), backup.path().c_str()) != 0 &&
                    ::rename(f->target_.c_str(), backup.path().c_str()) != 0) {
                    const int err = errno;
                    Fail(f->path_, std::string("cannot replace the file: ") + std::strerror(err));
                }
                u.backup = backup.Release();
            } else {
                SetState(f->temp_, kNewTarget);
            }
            done.push_back(std::move(u));
            if (::rename(f->temp_.c_str(), f->target_.c_str()) != 0)
                Fail(f->path_, std::string("cannot replace the file: ") + std::strerror(errno));
            placed.push_back(std::move(f->temp_));
            f->temp_.clear();
        }
    } catch (...) {
        // Undone while the flag still says so: a signal meanwhile undoes the rest as well,
        // and each step does nothing where the other has already been.
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            if (it->backup.empty())
                ::unlink(it->target.c_str());
            else
                PutBack(it->backup.c_str(), it->target.c_str());
        }
        int committing = 1;
        if (!gCommitting.compare_exchange_strong(committing, 0)) AwaitTheSignal();
        forgetAll();
        throw;
    }
    int committing = 1;
    if (!gCommitting.compare_exchange_strong(committing, 0)) AwaitTheSignal();
    for (const Undo& u : done) {
        if (u.backup.empty()) continue;
        SetState(u.backup, kTemp);
        ::unlink(u.backup.c_str());
    }
    forgetAll();
}

void WriteImage(const std::string& path, const RasterImage& img) {
    StagedImageFile(path, img).Commit();
}

std::string ReplaceableTarget(const std::string& path) {
    struct stat st;
    // A missing file (or folder, which creating the temporary reports) is made anew.
    if (::lstat(path.c_str(), &st) != 0) return path;
    std::string target = path;
    if (S_ISLNK(st.st_mode)) {
        char* real = ::realpath(path.c_str(), nullptr);
        if (real == nullptr) {
            if (errno == ENOENT) Fail(path, "not writing through a symbolic link to nothing");
            Fail(path, std::string("cannot follow the symbolic link: ") + std::strerror(errno));
        }
        target = real;
        std::free(real);
        if (::stat(target.c_str(), &st) != 0)
            Fail(path, std::string("cannot follow the symbolic link: ") + std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) Fail(path, "cannot replace a folder with a file");
    // A device or a pipe would be replaced by a plain file, not written to.
    if (!S_ISREG(st.st_mode)) Fail(path, "cannot replace what is not a regular file");
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        Fail(path, std::string("cannot replace the file: ") + std::strerror(errno));
    return target;
}

void RemoveTemporariesOnSignals() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    // One handler at a time: a second signal waits until the first has tidied up.
    for (int sig : signals) sigaddset(&action.sa_mask, sig);
    for (int sig : signals) {
        struct sigaction old {};
        // A signal the process was started to ignore (nohup) stays ignored.
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &action, nullptr);
    }
}

}  // namespace host
