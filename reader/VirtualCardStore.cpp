#include "VirtualCardStore.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <random>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace VirtualCardStore {

namespace {

std::string SystemError(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

// A descriptor that closes itself.
class TFd {
public:
    explicit TFd(int fd)
        : FFd(fd)
    {}
    ~TFd()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    // Closes now; false when the close reported an error (a write that the disk refused).
    bool Close()
    {
        const int fd = FFd;
        FFd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int FFd;
};

fs::path EnsureFolder()
{
    const fs::path folder = Folder();
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        // Folders missing on the way are the user's own, whatever the umask: one that others may write would let them
        // put another folder in the card folder's place. Folders that are there stay as they are.
        fs::path path;
        for (const fs::path& part : folder.parent_path()) {
            path /= part;
            ::mkdir(path.c_str(), 0700); // one that cannot be made makes the card folder's own mkdir below fail
        }
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            throw TError(SystemError("Cannot create the card folder " + folder.string(), errno));
    }
    return folder;
}

void WriteAll(int fd, const unsigned char* bytes, std::size_t count)
{
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw TError(SystemError("Cannot write the card", written < 0 ? errno : ENOSPC));
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
}

void SyncFolder(const fs::path& folder)
{
    TFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() < 0 || ::fsync(fd.Get()) != 0)
        throw TError(SystemError("Cannot sync the card folder", errno));
}

// A new file beside target, open for writing, readable and writable by its owner only. Where the system makes files
// without a name, it has none (name stays empty): a write cut short by a crash or a kill then leaves no copy of the
// card behind. Elsewhere it has a name of its own.
int CreateBeside(const fs::path& target, bool unnamed, std::string& name)
{
    // Such a file is named later by a link to its entry under /proc.
    if (unnamed && ::access("/proc/self/fd", X_OK) == 0) {
        const int fd = ::open(target.parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
    }
    name = target.string() + ".XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        name.clear();
    return fd;
}

// Gives the file without a name open as fd a name beside target that no other file has; nothing when the system
// refuses to link it.
std::optional<std::string> NameBeside(int fd, const fs::path& target)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = target.string() + '.';
        for (int i = 0; i < 6; ++i)
            name += letters[random() % (sizeof letters - 1)];
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return name;
        if (errno != EEXIST)
            return std::nullopt;
    }
    throw TError(SystemError("Cannot name a file beside " + target.string(), EEXIST));
}

// A temporary file of its own beside target, holding the bytes and synced; removed again unless Keep() is called.
// Asked for one without a name, it may find the system refusing to name it: then its path is empty and nothing is left.
class TTemporary {
public:
    TTemporary(const fs::path& target, const unsigned char* bytes, std::size_t count, bool unnamed)
    {
        std::string name;
        TFd fd(CreateBeside(target, unnamed, name));
        if (fd.Get() < 0)
            throw TError(SystemError("Cannot create a file beside " + target.string(), errno));
        try {
            WriteAll(fd.Get(), bytes, count);
            if (::fsync(fd.Get()) != 0)
                throw TError(SystemError("Cannot write the card", errno));
            if (name.empty()) {
                std::optional<std::string> given = NameBeside(fd.Get(), target);
                if (!given)
                    return;
                name = std::move(*given);
            }
            if (!fd.Close())
                throw TError(SystemError("Cannot write the card", errno));
        } catch (...) {
            if (!name.empty())
                ::unlink(name.c_str()); // a constructor that raises runs no destructor
            throw;
        }
        FPath = name;
    }
    ~TTemporary()
    {
        if (!FPath.empty())
            ::unlink(FPath.c_str());
    }
    TTemporary(const TTemporary&) = delete;
    TTemporary& operator=(const TTemporary&) = delete;
    const fs::path& Path() const { return FPath; }
    void Keep() { FPath.clear(); }

private:
    fs::path FPath;
};

// Calls use with a temporary file beside target that holds the bytes: one without a name until it is whole where the
// system makes such files and names them, one named from the start elsewhere.
template <typename Use>
auto WithTemporary(const fs::path& target, const unsigned char* bytes, std::size_t count, Use use)
{
    {
        TTemporary temporary(target, bytes, count, true);
        if (!temporary.Path().empty())
            return use(temporary);
    }
    TTemporary temporary(target, bytes, count, false);
    return use(temporary);
}

// Replaces target whole: a reader sees the old bytes or the new ones, and a crash leaves one of the two.
void Replace(const fs::path& target, const unsigned char* bytes, std::size_t count)
{
    WithTemporary(target, bytes, count, [&target](TTemporary& temporary) {
        if (::rename(temporary.Path().c_str(), target.c_str()) != 0)
            throw TError(SystemError("Cannot replace " + target.string(), errno));
        temporary.Keep();
        SyncFolder(target.parent_path());
    });
}

void Replace(const fs::path& target, std::string_view text)
{
    Replace(target, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

void WriteSlot(const TSlot& slot)
{
    Replace(Folder() / "inserted", slot.Name + "\n" + std::to_string(slot.Insertion) + "\n");
}

std::optional<TCardBytes> ReadFile(const fs::path& path, std::uintmax_t smallest, std::uintmax_t largest)
{
    TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    const auto size = static_cast<std::uintmax_t>(status.st_size);
    if (size < smallest || size > largest)
        return std::nullopt;
    TCardBytes bytes(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd.Get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

} // namespace

TLock::TLock()
    : FFd(::open((EnsureFolder() / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
{
    if (FFd < 0)
        throw TError(SystemError("Cannot open the card folder's lock", errno));
    while (::flock(FFd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int error = errno;
            ::close(FFd);
            throw TError(SystemError("Cannot lock the card folder", error));
        }
    }
}

TLock::~TLock()
{
    ::close(FFd); // releases the lock
}

fs::path Folder()
{
    // Relative paths in these variables are to be ignored (XDG base directories).
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    fs::path base;
    if (dataHome && fs::path(dataHome).is_absolute())
        base = dataHome;
    else if (const char* home = std::getenv("HOME"); home && fs::path(home).is_absolute())
        base = fs::path(home) / ".local" / "share";
    else
        throw TError("Neither XDG_DATA_HOME nor HOME names a folder for the virtual cards; set HOME");
    return base / "tresorix" / "virtual-cards";
}

bool ValidName(const std::string& name)
{
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

fs::path CardFile(const std::string& name)
{
    return Folder() / (name + ".card");
}

TSlot Slot()
{
    TSlot slot;
    const auto bytes = ReadFile(Folder() / "inserted", 0, 4096);
    if (!bytes)
        return slot;
    const std::string text(bytes->begin(), bytes->end());
    const std::size_t end = text.find('\n');
    slot.Name = text.substr(0, end);
    if (!ValidName(slot.Name))
        slot.Name.clear();
    if (end != std::string::npos)
        slot.Insertion = std::strtoull(text.c_str() + end + 1, nullptr, 10);
    return slot;
}

std::optional<std::string> Inserted()
{
    TSlot slot = Slot();
    if (slot.Name.empty())
        return std::nullopt;
    return slot.Name;
}

void Insert(const std::string& name)
{
    const TLock lock;
    TSlot slot = Slot();
    slot.Name = name;
    ++slot.Insertion;
    WriteSlot(slot);
}

void Remove()
{
    const TLock lock;
    TSlot slot = Slot();
    if (slot.Name.empty())
        return;
    slot.Name.clear();
    WriteSlot(slot); // the count stays: the next insertion is a new one
}

bool Create(const std::string& name, std::uintmax_t size)
{
    const TLock lock;
    const fs::path card = CardFile(name);
    const std::vector<unsigned char> zeros(static_cast<std::size_t>(size), 0);
    return WithTemporary(card, zeros.data(), zeros.size(), [&card](const TTemporary& temporary) {
        // A link fails when the name exists: two creates of one name cannot both succeed.
        if (::link(temporary.Path().c_str(), card.c_str()) != 0) {
            if (errno == EEXIST)
                return false;
            throw TError(SystemError("Cannot create " + card.string(), errno));
        }
        SyncFolder(card.parent_path());
        return true;
    });
}

std::vector<std::string> Cards()
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(Folder(), error)) {
        if (entry.path().extension() == ".card")
            names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<TCardBytes> Read(const std::string& name)
{
    return ReadFile(CardFile(name), SmallestCard, LargestCard);
}

void Write(const std::string& name, std::size_t offset, const unsigned char* bytes, std::size_t count)
{
    const TLock lock;
    Write(lock, name, offset, bytes, count);
}

void Write(const TLock&, const std::string& name, std::size_t offset, const unsigned char* bytes, std::size_t count)
{
    auto memory = Read(name);
    if (!memory)
        throw TError("The card memory could not be read");
    if (offset > memory->size() || count > memory->size() - offset)
        throw TError("The transfer goes beyond the end of the card memory");
    std::copy(bytes, bytes + count, memory->begin() + static_cast<std::ptrdiff_t>(offset));
    Replace(CardFile(name), memory->data(), memory->size());
}

bool Write(const std::string& name, const unsigned char* bytes, std::size_t count)
{
    try {
        Write(name, 0, bytes, count);
        return true;
    } catch (const TError&) {
        return false;
    }
}

} // namespace VirtualCardStore
