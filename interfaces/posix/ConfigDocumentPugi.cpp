// The settings document on pugixml, saved with POSIX file calls.

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "interfaces/ConfigDocument.h"
#include "interfaces/InPlaceSave.h"
#include "interfaces/TextEncoding.h"

namespace pallador {

struct TConfigNode::TImpl {
  pugi::xml_node Node;
};

struct TConfigDocument::TImpl {
  pugi::xml_document Document;
};

namespace {

// Comments, processing instructions and the declaration are settings-file
// content the user may have written: keep them. White-space-only text is
// dropped (parse_ws_pcdata is off), so indentation makes no child nodes.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_comments | pugi::parse_pi |
                                   pugi::parse_declaration | pugi::parse_doctype;

TConfigNode Wrap(const pugi::xml_node& Node) {
  return !Node.empty() ? TConfigNode(std::make_shared<TConfigNode::TImpl>(TConfigNode::TImpl{Node}))
                       : TConfigNode();
}

// The document as the bytes of the file.
class TStringWriter : public pugi::xml_writer {
 public:
  void write(const void* Data, size_t Size) override {
    Text.append(static_cast<const char*>(Data), Size);
  }

  std::string Text;
};

bool WriteAll(int Fd, const std::string& Text) {
  std::string_view left = Text;
  while (!left.empty()) {
    const ssize_t written = ::write(Fd, left.data(), left.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    left.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The settings file open for an in-place save.
class TFdFile : public TInPlaceFile {
 public:
  explicit TFdFile(int Fd) : Fd_(Fd) {}

  std::optional<std::uint64_t> Size() override {
    struct stat st {};
    if (::fstat(Fd_, &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
  }
  bool WriteAt(std::uint64_t Offset, std::string_view Bytes) override {
    while (!Bytes.empty()) {
      const ssize_t written = ::pwrite(Fd_, Bytes.data(), Bytes.size(), static_cast<off_t>(Offset));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      Bytes.remove_prefix(static_cast<std::size_t>(written));
      Offset += static_cast<std::uint64_t>(written);
    }
    return true;
  }
  bool Truncate(std::uint64_t Size) override {
    return ::ftruncate(Fd_, static_cast<off_t>(Size)) == 0;
  }
  bool Sync() override { return ::fsync(Fd_) == 0; }

 private:
  int Fd_;
};

// Rewrites an existing regular file over itself (never creates one), for a
// file whose folder takes no temporary file. Opened non-blocking: a
// pipe of that name must not hold the close until a reader comes.
bool WriteInPlace(const std::filesystem::path& Target, const std::string& Text) {
  const int fd = ::open(Target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    TFdFile file(fd);
    ok = SaveInPlace(file, Text);
  }
  ok = ::close(fd) == 0 && ok;
  return ok;
}

// The file a settings name stands for, through every symbolic link on the
// way: a link is kept, the file it points to is replaced. A chain longer than
// the kernel follows ends where it stops (the save then fails).
std::filesystem::path FollowLinks(std::filesystem::path Name) {
  constexpr int kMaxLinks = 40;
  std::error_code error;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(Name, error))) break;
    const std::filesystem::path next = std::filesystem::read_symlink(Name, error);
    if (error) break;
    Name = next.is_absolute() ? next : Name.parent_path() / next;
  }
  return Name;
}

void SyncDirectory(const std::filesystem::path& Directory) {
  const int fd = ::open(Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Whether a file that starts with this declaration is read as UTF-8.
bool ReadsAsUtf8(const pugi::xml_node& Declaration) {
  std::ostringstream text;
  Declaration.print(text, "", pugi::format_raw, pugi::encoding_utf8);
  const std::string probe = text.str() + "<config/>";
  pugi::xml_document document;
  return document.load_buffer(probe.data(), probe.size(), kParseOptions, pugi::encoding_auto)
             .encoding == pugi::encoding_utf8;
}

std::filesystem::path TemporaryName(const std::filesystem::path& Target) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path name = Target;
  name += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  return name;
}

// The bytes at a settings file's name: Used when it is a regular file that
// could be read. Not blocking: a pipe of that name must not hold the start.
struct TFileBytes {
  EConfigFile State = EConfigFile::Missing;
  std::string Bytes;
  std::string Error;
};

std::string ErrorText(int Error) {
  return std::error_code(Error, std::generic_category()).message();
}

TFileBytes ReadSettingsFile(const std::string& FileName) {
  const int fd = ::open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return {EConfigFile::Unusable, {}, "cannot be read: " + ErrorText(errno)};
  }
  TFileBytes file;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {EConfigFile::NotAFile, {}, {}};
  }
  file.State = EConfigFile::Used;
  std::array<char, 16384> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      file = {EConfigFile::Unusable, {}, "cannot be read: " + ErrorText(errno)};
    }
    if (got <= 0) break;
    file.Bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return file;
}

// "line 3, column 14: <what the parser says>", counted in the text parsed.
std::string ParseError(std::string_view Text, const pugi::xml_parse_result& Result) {
  const std::size_t at =
      std::min(static_cast<std::size_t>(std::max<std::ptrdiff_t>(Result.offset, 0)), Text.size());
  const std::string_view before = Text.substr(0, at);
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  const std::size_t lineStart = before.rfind('\n');
  const std::size_t column = at - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
         Result.description();
}

// The encoding the document's declaration names, empty when none.
std::string DeclaredEncoding(const pugi::xml_document& Document) {
  for (const pugi::xml_node& node : Document.children()) {
    if (node.type() == pugi::node_declaration) return node.attribute("encoding").value();
  }
  return {};
}

bool IsUtf8Name(std::string Name) {
  for (char& c : Name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return Name == "utf-8" || Name == "utf8";
}

struct TParsed {
  std::string Error;  // empty when the text parsed
};

// Text in the encoding Name as UTF-8, through the C library's converters;
// nothing when it knows no such encoding or Text is not valid in it.
std::optional<std::string> ConvertToUtf8(const std::string& Name, std::string_view Text) {
  // Only a plain name reaches the converters (no "//" options, no paths).
  constexpr std::size_t kLongestName = 40;
  if (Name.size() > kLongestName ||
      Name.find_first_not_of(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.:") !=
          std::string::npos) {
    return std::nullopt;
  }
  iconv_t converter = ::iconv_open("UTF-8", Name.c_str());
  if (reinterpret_cast<std::intptr_t>(converter) == -1) return std::nullopt;
  // Four bytes out for each byte in is room for any character.
  std::string text(Text.size() * 4 + 16, '\0');
  std::string input(Text);
  char* in = input.data();
  std::size_t inLeft = input.size();
  char* out = text.data();
  std::size_t outLeft = text.size();
  bool ok = ::iconv(converter, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1) &&
            inLeft == 0 &&
            ::iconv(converter, nullptr, nullptr, &out, &outLeft) != static_cast<std::size_t>(-1);
  ::iconv_close(converter);
  if (!ok) return std::nullopt;
  text.resize(text.size() - outLeft);
  return text;
}

TParsed ParseUtf8(pugi::xml_document& Document, const std::string& Text) {
  const pugi::xml_parse_result result =
      Document.load_buffer(Text.data(), Text.size(), kParseOptions, pugi::encoding_utf8);
  return {result ? std::string() : ParseError(Text, result)};
}

// Parses Text into Document, so that what is saved back as UTF-8 is the same
// text. The parser decodes UTF-8, UTF-16, UTF-32 and Latin-1 by itself and
// takes any other declared encoding as UTF-8 without converting it: such text
// is converted here when it is not UTF-8 already (windows-1252 as Windows
// reads it, the others through the C library), and text that does not convert
// is not taken. Bytes that are not UTF-8 in a file declared as UTF-8 or not
// declared at all are an "ANSI" editor's: read as windows-1252.
TParsed Parse(pugi::xml_document& Document, std::string_view Text) {
  const pugi::xml_parse_result result =
      Document.load_buffer(Text.data(), Text.size(), kParseOptions, pugi::encoding_auto);
  if (!result) return {ParseError(Text, result)};
  if (result.encoding != pugi::encoding_utf8 || IsUtf8(Text)) return {};
  const std::string declared = DeclaredEncoding(Document);
  if (declared.empty() || IsUtf8Name(declared)) return ParseUtf8(Document, Utf8OrWindows1252(Text));
  if (IsWindows1252Name(declared)) return ParseUtf8(Document, Windows1252ToUtf8(Text));
  if (const std::optional<std::string> converted = ConvertToUtf8(declared, Text)) {
    return ParseUtf8(Document, *converted);
  }
  return {R"(encoding ")" + declared + R"(" not supported)"};
}

}  // namespace

TConfigDocument::TConfigDocument() : Impl_(std::make_unique<TImpl>()) {}
TConfigDocument::~TConfigDocument() = default;

void TConfigDocument::LoadFromFile(const std::string& FileName) {
  Impl_->Document.reset();
  LoadResult_ = {};
  const TFileBytes file = ReadSettingsFile(FileName);
  LoadResult_.State = file.State;
  LoadResult_.Reason = file.Error;
  if (file.State == EConfigFile::Used) {
    const TParsed parsed = Parse(Impl_->Document, SettingsText(file.Bytes));
    if (!parsed.Error.empty()) {
      LoadResult_ = {EConfigFile::Unusable, parsed.Error};
    } else if (!ConfigRoot()) {
      const std::string top = Impl_->Document.document_element().name();
      LoadResult_ = {EConfigFile::Unusable,
                     top.empty() ? "no top-level element"
                                 : R"(the top-level element is ")" + top + R"(", not "config")"};
    } else if (!IsUtf8(Text())) {
      // The parser lets through references to what is no character (&#xD800;)
      // and UTF-32 beyond Unicode: the file is not well-formed, and saved
      // back it would not be UTF-8.
      LoadResult_ = {EConfigFile::Unusable, "a character that XML does not allow"};
    }
  }
  if (LoadResult_.State != EConfigFile::Used) {
    Impl_->Document.reset();
    Impl_->Document.append_child("config");
    return;
  }
  // The file is written back as UTF-8: a declaration naming another encoding
  // would no longer be true.
  for (pugi::xml_node node : Impl_->Document.children()) {
    if (node.type() != pugi::node_declaration) continue;
    if (pugi::xml_attribute encoding = node.attribute("encoding")) encoding.set_value("UTF-8");
    // The parser also takes an encoding from a malformed declaration (say
    // x-encoding="ISO-8859-1"); kept, it would make every later start decode
    // the UTF-8 file again and mangle non-ASCII text further at each save.
    if (!ReadsAsUtf8(node)) {
      while (pugi::xml_attribute attribute = node.first_attribute())
        node.remove_attribute(attribute);
      node.append_attribute("version").set_value("1.0");
      node.append_attribute("encoding").set_value("UTF-8");
    }
  }
}

TConfigNode TConfigDocument::ConfigRoot() {
  const pugi::xml_node root = Impl_->Document.document_element();
  return std::strcmp(root.name(), "config") == 0 ? Wrap(root) : TConfigNode();
}

// A save killed between creating its temporary file and the rename leaves
// "<name>.tmp-<pid>-<n>" behind. Those of processes that no longer run are
// removed; a live process's (another instance closing) is left alone.
static void RemoveAbandonedTemporaries(const std::filesystem::path& Target) {
  const std::string prefix = Target.filename().string() + ".tmp-";
  std::error_code error;
  std::filesystem::path directory = Target.parent_path();
  if (directory.empty()) directory = ".";
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos) continue;
    if (rest.find_first_not_of("0123456789") != dash) continue;
    const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
    if (pid <= 0 || pid > 0x7fffffff) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::filesystem::remove(entry.path(), error);
  }
}

bool TConfigDocument::SaveToFile(const std::string& FileName) const {
  try {
    // Only a regular file is ever replaced: a device or a pipe of that name
    // (a link to /dev/null keeps nothing) is left alone.
    struct stat existing {};
    if (::stat(FileName.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) return false;
    const std::filesystem::path target = FollowLinks(FileName);
    std::filesystem::path directory = target.parent_path();
    if (directory.empty()) directory = ".";
    TStringWriter text;
    text.Text = Text();

    RemoveAbandonedTemporaries(target);
    const std::filesystem::path temporary = TemporaryName(target);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // No temporary file beside it (a folder the user may not write): the
    // file itself may still be writable.
    if (fd < 0) return WriteInPlace(target, text.Text);
    // The new file keeps the old one's permissions.
    struct stat old {};
    bool ok = ::stat(target.c_str(), &old) != 0 || ::fchmod(fd, old.st_mode & 07777) == 0;
    if (ok) ok = WriteAll(fd, text.Text) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
      ::unlink(temporary.c_str());
      return false;
    }
    // The rename is done; a folder that cannot be synced (some file systems
    // refuse it) still holds the new file.
    SyncDirectory(directory);
    return true;
  } catch (...) {
    return false;
  }
}

std::string TConfigDocument::Text() const {
  TStringWriter text;
  Impl_->Document.save(text, "", pugi::format_raw | pugi::format_no_declaration,
                       pugi::encoding_utf8);
  return text.Text;
}

bool TConfigNode::IsElement(const char* Name) const {
  return Impl_ && Impl_->Node.type() == pugi::node_element &&
         std::strcmp(Impl_->Node.name(), Name) == 0;
}

std::vector<TConfigNode> TConfigNode::Children() const {
  std::vector<TConfigNode> children;
  if (!Impl_) return children;
  for (const pugi::xml_node& child : Impl_->Node.children()) children.push_back(Wrap(child));
  return children;
}

TConfigNode TConfigNode::FirstChildElement(const char* Name) const {
  if (!Impl_) return {};
  for (const pugi::xml_node& child : Impl_->Node.children()) {
    if (child.type() == pugi::node_element && std::strcmp(child.name(), Name) == 0) {
      return Wrap(child);
    }
  }
  return {};
}

std::optional<std::string> TConfigNode::Attribute(const char* Name) const {
  if (!Impl_) return std::nullopt;
  const pugi::xml_attribute attribute = Impl_->Node.attribute(Name);
  if (!attribute) return std::nullopt;
  return std::string(attribute.value());
}

void TConfigNode::SetAttribute(const char* Name, const std::string& Value) {
  if (!Impl_) return;
  pugi::xml_attribute attribute = Impl_->Node.attribute(Name);
  if (!attribute) attribute = Impl_->Node.append_attribute(Name);
  attribute.set_value(Value.c_str());
}

TConfigNode TConfigNode::AppendElement(const char* Name) {
  if (!Impl_) return {};
  return Wrap(Impl_->Node.append_child(Name));
}

void TConfigNode::RemoveChildren() {
  if (Impl_) Impl_->Node.remove_children();
}

}  // namespace pallador
