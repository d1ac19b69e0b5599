// Files written beside their targets and put in place only when complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "host/image_formats.h"

namespace host {

using files::Fail;
using files::FileFormat;

namespace {

// Writing goes to a temporary beside the target, so the rename is atomic within one file
// system and a failure at any point leaves the target as it was.

class TempFile {
public:
    explicit TempFile(const std::string& target) {
        static std::atomic<unsigned> counter{0};
        const size_t slash = target.rfind('/');
        const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string tail = "." + std::to_string(::getpid()) + "-" +
                                     std::to_string(counter.fetch_add(1)) + ".tmp";
            // Any name the target may have leaves room for the temporary's: the base is cut
            // short so that dot, base and tail stay within the folder's name limit.
            const size_t room = NAME_MAX - 1 - tail.size();
            std::string candidate = dir + "." + base.substr(0, room) + tail;
            // O_EXCL claims the name; mode 0666 lets the umask decide as for any new file.
            int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                ::close(fd);
                path_ = candidate;
                return;
            }
            if (errno != EEXIST)
                Fail(target,
                     std::string("cannot create a file in its folder: ") + std::strerror(errno));
        }
        Fail(target, "cannot find a free temporary name in its folder");
    }
    ~TempFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }

    // The caller takes over the finished temporary.
    std::string Release() {
        std::string p = path_;
        path_.clear();
        return p;
    }

private:
    std::string path_;
};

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

StagedImageFile::StagedImageFile(const std::string& path, const RasterImage& img) : path_(path) {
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
    : path_(path) {
    CheckWritable(path, shape);
    Stage(shape, rows);
}

void StagedImageFile::Stage(const RasterShape& shape, const RowsOut& rows) {
    const FileFormat format = files::FormatFromName(path_);
    try {
        TempFile temp(path_);
        if (format == FileFormat::kPng)
            files::WritePng(path_, temp.path(), shape, rows);
        else
            files::WriteTiff(path_, temp.path(), shape, rows);
        temp_ = temp.Release();
    } catch (const std::bad_alloc&) {
        Fail(path_, "not enough memory to write the image");
    }
}

StagedImageFile::~StagedImageFile() {
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

void StagedImageFile::Commit() {
    if (temp_.empty()) Fail(path_, "already put in place");
    if (::rename(temp_.c_str(), path_.c_str()) != 0)
        Fail(path_, std::string("cannot replace the file: ") + std::strerror(errno));
    temp_.clear();
}

void StagedImageFile::CommitTogether(const std::vector<StagedImageFile*>& files) {
    // A folder in a target's place is the likely refusal; it is found before anything moves.
    for (const StagedImageFile* f : files) {
        struct stat st;
        if (f != nullptr && ::stat(f->path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            Fail(f->path_, "cannot replace a folder with a file");
    }
    // Each old target is kept under a second name until every new one is in place: a hard
    // link, so the target never goes missing, or where links are not to be had a rename.
    struct Undo {
        std::string target, backup;  // backup empty: there was no old file
    };
    std::vector<Undo> done;
    done.reserve(files.size());  // recording a step that is done must not itself fail
    auto rollBack = [&] {
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            if (it->backup.empty())
                ::unlink(it->target.c_str());
            else
                ::rename(it->backup.c_str(), it->target.c_str());
        }
    };
    // Whatever ends the loop early (a refused backup name, memory, a failed write) puts every
    // file already replaced back as it was.
    try {
        for (StagedImageFile* f : files) {
            if (f == nullptr) continue;
            Undo u{f->path_, std::string()};
            if (::access(f->path_.c_str(), F_OK) == 0) {
                TempFile backup(f->path_);
                ::unlink(backup.path().c_str());
                if (::link(f->path_.c_str(), backup.path().c_str()) != 0 &&
                    ::rename(f->path_.c_str(), backup.path().c_str()) != 0) {
                    const int err = errno;
                    Fail(f->path_, std::string("cannot replace the file: ") + std::strerror(err));
                }
                u.backup = backup.Release();
            }
            done.push_back(std::move(u));
            f->Commit();
        }
    } catch (...) {
        rollBack();
        throw;
    }
    for (const Undo& u : done)
        if (!u.backup.empty()) ::unlink(u.backup.c_str());
}

void WriteImage(const std::string& path, const RasterImage& img) {
    StagedImageFile(path, img).Commit();
}

}  // namespace host
