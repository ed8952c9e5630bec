#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pallador {

inline constexpr const char* kConfigFileBaseName = "config_unibridge.xml";

// One node of the settings document, or none (false). A handle: copies name
// the same node, valid while its document lives. The implementation is the
// platform's XML DOM (pugixml, or MSXML on Windows); texts are UTF-8.
// Thread: the document's thread.
class TConfigNode {
 public:
  struct TImpl;  // defined by the document's implementation

  TConfigNode() = default;
  explicit TConfigNode(std::shared_ptr<TImpl> Impl) : Impl_(std::move(Impl)) {}

  explicit operator bool() const { return Impl_ != nullptr; }
  // Whether this is an element named Name (not a comment or instruction of that name).
  bool IsElement(const char* Name) const;
  // Every child node in document order: elements, comments, instructions and
  // text (white-space-only text is not kept).
  std::vector<TConfigNode> Children() const;
  TConfigNode FirstChildElement(const char* Name) const;
  // The attribute's text, or none when the element has no such attribute.
  std::optional<std::string> Attribute(const char* Name) const;
  void SetAttribute(const char* Name, const std::string& Value);
  TConfigNode AppendElement(const char* Name);
  void RemoveChildren();

  const std::shared_ptr<TImpl>& Impl() const { return Impl_; }

 private:
  std::shared_ptr<TImpl> Impl_;
};

// What LoadFromFile found at the settings file's name.
enum class EConfigFile {
  Missing,   // nothing there: the first save makes the file
  Used,      // a document with its "config" element
  Unusable,  // a file the load could not take: a save writes over it
  NotAFile,  // a folder, a device, a pipe: read as no file, never written
};
struct TConfigLoadResult {
  EConfigFile State = EConfigFile::Missing;
  // Why an unusable file was not taken: "line 3, column 14: <parser's text>",
  // "no top-level element \"config\"", "encoding \"koi8-r\" not supported".
  std::string Reason;
};

// The settings document, open for the whole run: loaded at start (an unusable
// file gives an empty document holding "config"), saved at close atomically
// (temporary file in the same folder, flushed, renamed over the old one), or
// in place when the folder takes no temporary file (see InPlaceSave.h; the
// load reads a file that such a save left half done). A settings file that is
// a symbolic link stays one: the file it points to is replaced. Only a regular
// file or a missing one is ever written: the save leaves anything else alone.
// A file is read in the encoding it declares (windows-1252 from an "ANSI"
// editor, say), and saved as the same text in UTF-8; one in an encoding that
// nothing here decodes is unusable.
// Comments, processing instructions, text and a declaration of the loaded file
// are kept; white-space-only text is not. Saved without indentation, as UTF-8,
// in the same bytes by every implementation.
// Thread: main thread.
class TConfigDocument {
 public:
  struct TImpl;

  TConfigDocument();
  ~TConfigDocument();
  TConfigDocument(const TConfigDocument&) = delete;
  TConfigDocument& operator=(const TConfigDocument&) = delete;

  // Never fails: whatever the file, ConfigRoot() is a "config" element afterwards.
  void LoadFromFile(const std::string& FileName);
  // What the last LoadFromFile found.
  const TConfigLoadResult& LoadResult() const { return LoadResult_; }
  // The top-level element "config" (none before the first load).
  TConfigNode ConfigRoot();
  // The first "interfaces" element of ConfigRoot, or none when there is none.
  TConfigNode FindInterfacesNode();
  // The "interfaces" child of ConfigRoot, appended when there is none.
  TConfigNode InterfacesNode();
  // False on any failure. A failed atomic save leaves the old file as it was.
  bool SaveToFile(const std::string& FileName) const;
  // The same for a path (its UTF-8 name).
  void LoadFromFile(const std::filesystem::path& FileName) { LoadFromFile(Utf8(FileName)); }
  bool SaveToFile(const std::filesystem::path& FileName) const {
    return SaveToFile(Utf8(FileName));
  }
  // The bytes SaveToFile writes.
  std::string Text() const;

 private:
  static std::string Utf8(const std::filesystem::path& Path) {
    const std::u8string text = Path.u8string();
    return {text.begin(), text.end()};
  }

  std::unique_ptr<TImpl> Impl_;
  TConfigLoadResult LoadResult_;
};

}  // namespace pallador
