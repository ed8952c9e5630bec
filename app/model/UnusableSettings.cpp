/*
 * Decides whether the settings file loaded at start is unusable and, if so, keeps a copy of it
 * before a save can write over it. KeepUnusableSettings reads the document's load result, asks
 * UnusableReason why the file is unusable, then has KeepUnusableCopy copy it to a free name. It
 * prints one notice to the given stream and returns whether the file may be written.
 */
#include "app/model/UnusableSettings.h"

#include <filesystem>
#include <system_error>

namespace pallador {
namespace {

// The slot count that the interfaces element of a used file must hold; any other count makes the
// file unusable.
constexpr int kSlots = 17;
// Copies kept from earlier starts beyond which no further one is made.
constexpr int kMaxCopies = 1000;

}  // namespace

std::optional<std::string> UnusableReason(TConfigDocument& Document) {
  const TConfigLoadResult& load = Document.LoadResult();
  if (load.State == EConfigFile::Unusable) return load.Reason;
  // A missing file or one that is not a regular file gives no reason, so nothing is copied for it.
  if (load.State != EConfigFile::Used) return std::nullopt;
  const TConfigNode interfaces = Document.FindInterfacesNode();
  if (!interfaces) return R"(no "interfaces" element in "config")";
  const std::size_t slots = interfaces.Children().size();
  if (slots == kSlots) return std::nullopt;
  return "\"interfaces\" holds " + std::to_string(slots) + " slots, not " + std::to_string(kSlots);
}

std::optional<std::string> KeepUnusableCopy(const std::string& FileName, std::string& Error) {
  // n = 0 tries "<FileName>.unusable", n = 1 tries "<FileName>.unusable.1", and so on, up to n =
  // 999.
  for (int n = 0; n < kMaxCopies; ++n) {
    // Appended piece by piece: GCC 12 at -O3 takes "." + to_string(n) for an
    // overlapping copy (-Wrestrict), which fails the optimised Windows build.
    std::string copy = FileName + ".unusable";
    if (n > 0) {
      copy += '.';
      copy += std::to_string(n);
    }
    std::error_code error;
    // Without overwrite the copy fails on any existing name, a dangling link included.
    if (std::filesystem::exists(std::filesystem::symlink_status(copy, error))) continue;
    if (std::filesystem::copy_file(FileName, copy, std::filesystem::copy_options::none, error)) {
      return copy;
    }
    // A name that appeared between the check and the copy is skipped, and the next n is tried.
    if (error == std::errc::file_exists) continue;
    Error = error.message();
    return std::nullopt;
  }
  Error = std::to_string(kMaxCopies) + " copies are kept already";
  return std::nullopt;
}

bool KeepUnusableSettings(const std::string& FileName, TConfigDocument& Document,
                          std::FILE* Notices) {
  if (Document.LoadResult().State == EConfigFile::NotAFile) {
    (void)std::fprintf(Notices,
                       "pallador: the settings file %s is not a regular file: the defaults are "
                       "used and nothing is saved there\n",
                       FileName.c_str());
    return true;
  }
  const std::optional<std::string> reason = UnusableReason(Document);
  if (!reason) return true;
  std::string error;
  const std::optional<std::string> copy = KeepUnusableCopy(FileName, error);
  if (copy) {
    (void)std::fprintf(Notices,
                       "pallador: the settings file %s could not be used (%s); it is kept as %s, "
                       "and the defaults are used and saved at close\n",
                       FileName.c_str(), reason->c_str(), copy->c_str());
  } else {
    (void)std::fprintf(Notices,
                       "pallador: the settings file %s could not be used (%s) nor copied (%s): "
                       "the defaults are used, and the file is left as it is at close\n",
                       FileName.c_str(), reason->c_str(), error.c_str());
  }
  (void)std::fflush(Notices);
  // False only when a reason was found and no copy could be made, so the file stays as it is.
  return copy.has_value();
}

}  // namespace pallador
