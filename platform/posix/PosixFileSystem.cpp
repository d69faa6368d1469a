// The POSIX file services' facade: it owns the state the rooms share and hands each call
// to its room; the drives and the current directory are answered here.
#include "platform/posix/PosixFileSystem.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "PosixFileSystemImpl.h"
#include "platform/dos/AsciiCase.h"

namespace trovix {

namespace {

// The walk's directories may take half of the descriptors the process's limit leaves, so that
// however low the limit, the files it opens and what reads ahead still find some.
std::size_t WalkBudget(std::size_t wanted) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  const int lowest = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  if (lowest >= 0) ::close(lowest);
  const std::size_t firstFree = lowest >= 0 ? std::size_t(lowest) : 3;
  const std::size_t most = std::size_t(limit.rlim_cur);
  const std::size_t left = most > firstFree ? most - firstFree : 0;
  return std::min(wanted, left / 2);
}

// Descriptors the process's table is made ready for at the start.
constexpr int kDescriptorTable = 4096;

// Grows the process's descriptor table at once to what a search with its threads reading
// ahead holds open, and returns how many descriptors it holds. The kernel grows it on
// demand, but while threads share it each growth waits for every processor to pass a
// quiescent state, and every thread that opens or closes a file meanwhile waits too:
// milliseconds each time, on a virtual machine tens of them. Grown once, early, the table
// stays, and reading ahead keeps within it.
std::size_t GrowDescriptorTable() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 2) return 0;
  const int size = int(std::min<rlim_t>(
      limit.rlim_cur == RLIM_INFINITY ? kDescriptorTable : limit.rlim_cur, kDescriptorTable));
  const int any = ::open("/", O_PATH | O_CLOEXEC);
  if (any < 0) return 0;
  const int high = ::fcntl(any, F_DUPFD_CLOEXEC, size - 1);
  if (high >= 0) ::close(high);
  ::close(any);
  return high >= 0 ? std::size_t(size) : 0;
}

}  // namespace

PosixFileSystem::Impl::Impl(std::vector<MappedDrive> drives, std::size_t budget)
    : drives_(std::move(drives)),
      budget_(WalkBudget(budget)),
      pool_(std::make_shared<DescriptorPool>(budget_)),
      table_(GrowDescriptorTable()) {
  euid_ = ::geteuid();
  egid_ = ::getegid();
  const int count = ::getgroups(0, nullptr);
  if (count > 0) {
    groups_.resize(std::size_t(count));
    const int got = ::getgroups(count, groups_.data());
    groups_.resize(got > 0 ? std::size_t(got) : 0);
  }
}

std::vector<Drive> PosixFileSystem::Impl::Drives() const {
  std::vector<Drive> out;
  out.reserve(drives_.size());
  for (const MappedDrive& d : drives_) out.push_back({d.letter, d.directory});
  return out;
}

// The drive whose directory holds the working directory most deeply, and the way down.
std::optional<PosixFileSystem::Impl::Located> PosixFileSystem::Impl::Locate() const {
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return std::nullopt;
  const std::string working(cwd);
  std::free(cwd);
  std::optional<Located> best;
  std::size_t bestLength = 0;
  for (std::size_t i = 0; i < drives_.size(); ++i) {
    char* real = ::realpath(drives_[i].directory.c_str(), nullptr);
    if (real == nullptr) continue;
    std::string root(real);
    std::free(real);
    if (root != "/") {
      if (working.compare(0, root.size(), root) != 0 ||
          (working.size() > root.size() && working[root.size()] != '/')) {
        continue;
      }
    }
    const std::size_t length = root == "/" ? 0 : root.size();
    if (best && length <= bestLength) continue;
    best = Located{i, working.substr(std::min(working.size(), length))};
    bestLength = length;
    while (!best->relative.empty() && best->relative[0] == '/') best->relative.erase(0, 1);
  }
  return best;
}

int PosixFileSystem::Impl::CurrentDrive() const {
  const auto located = Locate();
  if (!located) return -1;
  return drives_[located->drive].letter - 'a';
}

std::optional<std::string> PosixFileSystem::Impl::CurrentDirectory(std::size_t bufferSize) const {
  const auto located = Locate();
  if (!located) return std::nullopt;
  if (located->relative.find('\\') != std::string::npos) return std::nullopt;
  std::string text;
  text += UpperAscii(drives_[located->drive].letter);
  text += ":\\";
  for (const char c : located->relative) text += c == '/' ? '\\' : c;
  if (text.size() + 1 > bufferSize) return std::nullopt;
  return text;
}

PosixFileSystem::PosixFileSystem() : PosixFileSystem(SystemDriveTable()) {}

PosixFileSystem::PosixFileSystem(std::vector<MappedDrive> drives, std::size_t descriptorBudget)
    : impl_(std::make_unique<Impl>(std::move(drives), descriptorBudget)) {}

PosixFileSystem::~PosixFileSystem() = default;

bool PosixFileSystem::FindFirst(std::string_view path, std::uint8_t attributes,
                                FindRecord& record) {
  return impl_->FindFirst(path, attributes, record);
}

bool PosixFileSystem::FindNext(FindRecord& record) {
  return impl_->FindNext(record);
}

bool PosixFileSystem::CompleteRecord(FindRecord& record) {
  return impl_->CompleteRecord(record);
}

std::unique_ptr<InputFile> PosixFileSystem::OpenFound(FindRecord& record) {
  return impl_->OpenFound(record);
}

// The threads that open and list directories share the process's table: they close there
// what threads with tables of their own let go of.
std::unique_ptr<AheadDirectory> PosixFileSystem::OpenDirectory(std::string_view directory) {
  CloseLateDescriptors();
  return impl_->OpenDirectory(directory);
}

std::unique_ptr<AheadDirectory> PosixFileSystem::OpenSubdirectory(const AheadDirectory& parent,
                                                                  std::string_view name) {
  CloseLateDescriptors();
  return impl_->OpenSubdirectory(parent, name);
}

std::shared_ptr<const AheadListing> PosixFileSystem::List(const AheadDirectory& directory,
                                                          std::string_view pattern) {
  CloseLateDescriptors();
  return impl_->List(directory, pattern);
}
std::shared_ptr<const AheadListing> PosixFileSystem::ListedByWalk(const FindRecord& record,
                                                                  std::string_view pattern) {
  return impl_->ListedByWalk(record, pattern);
}

bool PosixFileSystem::OwnResourcesForOpen() {
  return TakeOwnDescriptorTable();
}

void PosixFileSystem::WorkersEnded() {
  CloseLateDescriptors();
}

bool PosixFileSystem::LookUp(const AheadDirectory& directory, const AheadListing& listing,
                             std::size_t file, FindRecord& details, FileStamp& stamp) {
  return impl_->LookUp(directory, listing, file, details, stamp);
}

std::unique_ptr<InputFile> PosixFileSystem::Open(const AheadDirectory& directory,
                                                 const AheadListing& listing, std::size_t file,
                                                 FindRecord& details, FileStamp& stamp) {
  return impl_->Open(directory, listing, file, details, stamp);
}

void PosixFileSystem::OfferListing(std::shared_ptr<const AheadListing> listing) {
  impl_->OfferListing(std::move(listing));
}

void PosixFileSystem::OfferTrustedListing(std::shared_ptr<const AheadListing> listing,
                                          std::shared_ptr<const AheadDirectory> directory,
                                          const ListingTrust& trust) {
  impl_->OfferTrustedListing(std::move(listing), std::move(directory), trust);
}

bool PosixFileSystem::StampFound(const FindRecord& record, FileStamp& stamp) {
  return impl_->StampFound(record, stamp);
}

bool PosixFileSystem::InStampedDirectory(const FindRecord& record, const FileStamp& stamp) {
  return impl_->InStampedDirectory(record, stamp);
}

bool PosixFileSystem::StillLists(const AheadDirectory& directory, const AheadListing& listing) {
  return impl_->StillLists(directory, listing);
}

bool PosixFileSystem::RoundTrips(std::string_view directory) {
  return impl_->RoundTrips(directory);
}

std::size_t PosixFileSystem::DescriptorsToSpare() const {
  return impl_->DescriptorsToSpare();
}

std::size_t PosixFileSystem::AddressSpaceToSpare() const {
  return impl_->AddressSpaceToSpare();
}

void PosixFileSystem::SetSharedListingMargin(std::chrono::nanoseconds margin) {
  impl_->SetSharedListingMargin(margin);
}

void PosixFileSystem::SetClock(const Clock& clock) {
  impl_->SetClock(clock);
}

void PosixFileSystem::IgnoreDirectoryTimes() {
  impl_->IgnoreDirectoryTimes();
}

void PosixFileSystem::SetAheadBoundaryChecks(bool on) {
  impl_->SetAheadBoundaryChecks(on);
}

std::vector<Drive> PosixFileSystem::Drives() const {
  return impl_->Drives();
}

int PosixFileSystem::CurrentDrive() const {
  return impl_->CurrentDrive();
}

std::optional<std::string> PosixFileSystem::CurrentDirectory(std::size_t bufferSize) const {
  return impl_->CurrentDirectory(bufferSize);
}

std::optional<std::string> PosixFileSystem::HostPath(std::string_view dosPath) const {
  return impl_->HostPath(dosPath);
}

std::unique_ptr<InputFile> PosixFileSystem::OpenForRead(std::string_view dosPath) {
  return impl_->OpenForRead(dosPath);
}

std::size_t PosixFileSystem::OpenDirectoryCount() const {
  return impl_->OpenDirectoryCount();
}

}  // namespace trovix
