// The settings document on the system's XML DOM, MSXML 6 through COM, saved
// with Win32 file calls. The document is written by our own serialiser, so
// the saved bytes are those of the pugixml implementation: no indentation,
// no line breaks added, UTF-8, the same escapes.

// windows.h first: the headers after it need its types.
// clang-format off
#include <windows.h>
#include <msxml2.h>
#include <objbase.h>
#include <oleauto.h>
// clang-format on

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interfaces/ConfigDocument.h"
#include "interfaces/InPlaceSave.h"

namespace pallador {
namespace {

// MSXML 6's document class and the interfaces we ask for (mingw-w64's
// headers declare the interfaces but not these ids).
constexpr CLSID kDomDocument60 = {
    0x88d96a05, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
constexpr IID kIXMLDOMDocument2 = {
    0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
constexpr IID kIXMLDOMNode = {
    0x2933bf80, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
constexpr IID kIXMLDOMElement = {
    0x2933bf86, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

// One COM reference, released when it goes.
template <typename T>
class TRef {
 public:
  TRef() = default;
  explicit TRef(T* Ptr) : Ptr_(Ptr) {}
  // Copying takes a second reference with AddRef, so each TRef releases exactly the one reference
  // it holds.
  TRef(const TRef& Other) : Ptr_(Other.Ptr_) {
    if (Ptr_ != nullptr) Ptr_->AddRef();
  }
  // Moving takes the pointer and leaves the source null, so no AddRef or Release happens and the
  // source's destructor releases nothing.
  TRef(TRef&& Other) noexcept : Ptr_(std::exchange(Other.Ptr_, nullptr)) {}
  // Copy and swap: the copy takes the new reference first, then its destructor releases the old
  // pointer, so assigning a TRef to itself keeps the object alive.
  TRef& operator=(const TRef& Other) {
    TRef copy(Other);
    std::swap(Ptr_, copy.Ptr_);
    return *this;
  }
  TRef& operator=(TRef&& Other) noexcept {
    TRef moved(std::move(Other));
    std::swap(Ptr_, moved.Ptr_);
    return *this;
  }
  ~TRef() {
    if (Ptr_ != nullptr) Ptr_->Release();
  }
  T* operator->() const { return Ptr_; }
  T* Get() const { return Ptr_; }
  // Releases any held reference before handing out the slot, so a COM call that writes a fresh
  // pointer into it cannot overwrite and leak an old one; the reference the callee returns is then
  // owned here.
  T** Out() {
    *this = TRef();
    return &Ptr_;
  }
  explicit operator bool() const { return Ptr_ != nullptr; }

 private:
  T* Ptr_ = nullptr;
};

// One BSTR, freed when it goes.
class TBstr {
 public:
  TBstr() = default;
  // The explicit length keeps any embedded NUL characters rather than stopping at the first one.
  explicit TBstr(const std::wstring& Text)
      : Value_(::SysAllocStringLen(Text.data(), static_cast<UINT>(Text.size()))) {}
  // SysFreeString does nothing for a null BSTR, so an empty or never-filled TBstr frees nothing.
  ~TBstr() { ::SysFreeString(Value_); }
  // Copying is deleted because two owners would free the same BSTR twice.
  TBstr(const TBstr&) = delete;
  TBstr& operator=(const TBstr&) = delete;
  BSTR Get() const { return Value_; }
  BSTR* Out() {
    ::SysFreeString(Value_);
    Value_ = nullptr;
    return &Value_;
  }
  // SysStringLen gives the stored length instead of scanning for a NUL, so embedded NULs come
  // through; a null BSTR reads as empty.
  std::wstring_view View() const {
    return {Value_, Value_ != nullptr ? ::SysStringLen(Value_) : 0};
  }

 private:
  BSTR Value_ = nullptr;
};

std::wstring Wide(std::string_view Text) {
  std::wstring wide;
  if (Text.empty()) return wide;
  // The first call, with no output buffer, only asks for the length in UTF-16 units, and the
  // second fills the buffer; for example "é", two UTF-8 bytes, gives size 1.
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
  // A failed conversion gives an empty string rather than partial text.
  if (size <= 0) return wide;
  wide.resize(static_cast<std::size_t>(size));
  ::MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), wide.data(), size);
  return wide;
}

std::string Narrow(std::wstring_view Text) {
  std::string narrow;
  if (Text.empty()) return narrow;
  // The same two-call pattern in the other direction: the single unit "é" gives size 2.
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (size <= 0) return narrow;
  narrow.resize(static_cast<std::size_t>(size));
  ::WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), narrow.data(), size,
                        nullptr, nullptr);
  return narrow;
}

// Up to the first NUL, as the pugixml implementation reads a value.
std::string UpToNul(std::string Text) {
  // Example: "a\0b" becomes "a"; text without a NUL is returned unchanged.
  const std::size_t nul = Text.find('\0');
  if (nul != std::string::npos) Text.resize(nul);
  return Text;
}

// COM on this thread, once; never uninitialised, so no reference outlives it.
bool EnsureCom() {
  // A thread_local static runs the lambda once per thread and caches its result, so a failed
  // initialisation is not retried on that thread either.
  thread_local const bool ready = [] {
    const HRESULT result = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // RPC_E_CHANGED_MODE: COM is there in another mode, which serves as well.
    return SUCCEEDED(result) || result == RPC_E_CHANGED_MODE;
  }();
  return ready;
}

std::string NodeName(IXMLDOMNode* Node) {
  TBstr name;
  // A failing call yields an empty name, which matches no name the callers compare against.
  if (FAILED(Node->get_nodeName(name.Out()))) return {};
  return Narrow(name.View());
}

std::string NodeText(IXMLDOMNode* Node) {
  VARIANT value;
  ::VariantInit(&value);
  std::string text;
  // Only a string value is kept; any other variant type, such as the null value of a node that has
  // none, yields empty text, and VariantClear frees whatever the call returned.
  if (SUCCEEDED(Node->get_nodeValue(&value)) && value.vt == VT_BSTR) {
    text = Narrow({value.bstrVal, ::SysStringLen(value.bstrVal)});
  }
  ::VariantClear(&value);
  return text;
}

DOMNodeType TypeOf(IXMLDOMNode* Node) {
  DOMNodeType type = NODE_INVALID;
  // If the call fails, the type stays NODE_INVALID, for which WriteNode writes nothing.
  Node->get_nodeType(&type);
  return type;
}

// The escapes of the pugixml implementation: in text & < >, in attribute
// values & < " and the line breaks.
void Escape(std::string& Out, std::string_view Text, bool Attribute) {
  // Example: the attribute value a"b<c is written a&quot;b&lt;c, while the text x>y is written
  // x&gt;y; line breaks are escaped only in attributes, because a parser turns literal ones there
  // into spaces.
  for (const char c : Text) {
    switch (c) {
      case '&':
        Out += "&amp;";
        break;
      case '<':
        Out += "&lt;";
        break;
      case '>':
        Out += Attribute ? ">" : "&gt;";
        break;
      case '"':
        Out += Attribute ? "&quot;" : "\"";
        break;
      case '\n':
        Out += Attribute ? "&#10;" : "\n";
        break;
      case '\r':
        Out += Attribute ? "&#13;" : "\r";
        break;
      default:
        Out += c;
        break;
    }
  }
}

TRef<IXMLDOMNode> FirstChild(IXMLDOMNode* Node) {
  TRef<IXMLDOMNode> child;
  // get_firstChild returns S_FALSE when there is no child, so comparing with S_OK rather than
  // using SUCCEEDED turns that into an empty TRef.
  if (Node->get_firstChild(child.Out()) != S_OK) return {};
  return child;
}

TRef<IXMLDOMNode> NextSibling(IXMLDOMNode* Node) {
  TRef<IXMLDOMNode> next;
  // As in FirstChild, S_FALSE at the last sibling yields an empty TRef, which ends the loops that
  // walk siblings.
  if (Node->get_nextSibling(next.Out()) != S_OK) return {};
  return next;
}

// Writes one node. An element without children is written whole; of one with
// children (and of the document) only the start, and true is returned: the
// children and the end tag follow (Serialise).
bool WriteNode(std::string& Out, IXMLDOMNode* Node) {
  switch (TypeOf(Node)) {
    case NODE_ELEMENT: {
      Out += '<';
      Out += NodeName(Node);
      TRef<IXMLDOMNamedNodeMap> attributes;
      long count = 0;
      // Attributes are written in the map's order, each value cut at its first NUL and escaped.
      if (Node->get_attributes(attributes.Out()) == S_OK && attributes &&
          SUCCEEDED(attributes->get_length(&count))) {
        for (long i = 0; i < count; ++i) {
          TRef<IXMLDOMNode> attribute;
          if (attributes->get_item(i, attribute.Out()) != S_OK) continue;
          Out += ' ';
          Out += NodeName(attribute.Get());
          Out += "=\"";
          Escape(Out, UpToNul(NodeText(attribute.Get())), true);
          Out += '"';
        }
      }
      // Example: an element x with attribute a="1" and no children gives <x a="1"/>; with children
      // it gives only <x a="1"> and Serialise writes the rest.
      if (!FirstChild(Node)) {
        Out += "/>";
        return false;
      }
      Out += '>';
      return true;
    }
    case NODE_TEXT:
      Escape(Out, UpToNul(NodeText(Node)), false);
      return false;
    case NODE_CDATA_SECTION:
      // CDATA sections and comments are copied without escaping, since their content is raw text.
      Out += "<![CDATA[" + NodeText(Node) + "]]>";
      return false;
    case NODE_COMMENT:
      Out += "<!--" + NodeText(Node) + "-->";
      return false;
    case NODE_PROCESSING_INSTRUCTION: {
      const std::string target = NodeName(Node);
      std::string data = NodeText(Node);
      // The file is written as UTF-8: a declaration naming another encoding
      // would no longer be true.
      if (target == "xml" && data.find("encoding") != std::string::npos) {
        data = R"(version="1.0" encoding="UTF-8")";
      }
      // Empty data gives "<?target?>", with no space before the closing mark.
      Out += "<?" + target + (data.empty() ? "" : " " + data) + "?>";
      return false;
    }
    case NODE_DOCUMENT_TYPE: {
      TBstr xml;
      // get_xml gives the doctype's markup as the parser holds it, converted to UTF-8.
      if (SUCCEEDED(Node->get_xml(xml.Out()))) Out += Narrow(xml.View());
      return false;
    }
    case NODE_DOCUMENT:
      // The document itself writes nothing but returns true, so Serialise walks its children.
      return true;
    default:
      return false;  // entity references are expanded by the parser
  }
}

void WriteEndTag(std::string& Out, IXMLDOMNode* Node) {
  // Called for every entry Serialise pops, so the document entry must produce nothing here.
  if (TypeOf(Node) != NODE_ELEMENT) return;  // the document has none
  Out += "</";
  Out += NodeName(Node);
  Out += '>';
}

// Root and everything under it, in document order: a loop over the open
// elements rather than recursion, as a hand-edited file may nest deeper than
// a thread's stack reaches.
void Serialise(std::string& Out, const TRef<IXMLDOMNode>& Root) {
  // Each open entry is an element, or the document, whose start has been written and whose end is
  // still due.
  struct TOpen {
    TRef<IXMLDOMNode> Node;
    TRef<IXMLDOMNode> Next;  // the child to write next
  };
  // A root that is not a container was written whole by WriteNode, so there is nothing left to
  // walk.
  if (!WriteNode(Out, Root.Get())) return;
  std::vector<TOpen> open{{Root, FirstChild(Root.Get())}};
  while (!open.empty()) {
    // With no next child the element is finished: its end tag is written, and the parent's walk
    // continues with its saved Next.
    if (!open.back().Next) {
      WriteEndTag(Out, open.back().Node.Get());
      open.pop_back();
      continue;
    }
    // Next is moved on to the sibling before the child is written, so the parent's entry is ready
    // when the child's subtree has closed.
    TRef<IXMLDOMNode> child = std::move(open.back().Next);
    open.back().Next = NextSibling(child.Get());
    // Trace for <config><a/>t</config>: config opens and is pushed; <a/> is written whole; t is
    // written as text; config's Next is empty, so </config> follows; the document entry then pops
    // with no output.
    if (WriteNode(Out, child.Get())) {
      TRef<IXMLDOMNode> first = FirstChild(child.Get());
      open.push_back({std::move(child), std::move(first)});
    }
  }
}

TConfigNode Wrap(TRef<IXMLDOMNode> Node);

}  // namespace

struct TConfigNode::TImpl {
  // Shared through the shared_ptr that Wrap creates, so copies of a TConfigNode refer to the same
  // DOM node.
  TRef<IXMLDOMNode> Node;
};

struct TConfigDocument::TImpl {
  TRef<IXMLDOMDocument2> Document;

  // A fresh document holding only "config"; false when MSXML is missing.
  bool Reset() {
    // The old document is dropped first, so a failed reset leaves none, which Text and SaveToFile
    // check.
    Document = TRef<IXMLDOMDocument2>();
    if (!EnsureCom()) return false;
    if (FAILED(::CoCreateInstance(kDomDocument60, nullptr, CLSCTX_INPROC_SERVER, kIXMLDOMDocument2,
                                  reinterpret_cast<void**>(Document.Out())))) {
      Document = TRef<IXMLDOMDocument2>();
      return false;
    }
    // Synchronous loading makes load return only once parsing is over, and whitespace-only text is
    // not kept, so the saved text carries none of the file's indentation.
    Document->put_async(VARIANT_FALSE);
    Document->put_preserveWhiteSpace(VARIANT_FALSE);
    Document->put_validateOnParse(VARIANT_FALSE);
    Document->put_resolveExternals(VARIANT_FALSE);
    // MSXML 6 prohibits DTDs by default and would reject any file with a doctype; allowing them is
    // paired with resolveExternals off.
    SetProperty(L"ProhibitDTD", false);  // a doctype is content to keep, never fetched
    return true;
  }

  // VT_BOOL takes VARIANT_TRUE (-1) for true, not 1.
  void SetProperty(const wchar_t* Name, bool Value) {
    VARIANT value;
    ::VariantInit(&value);
    value.vt = VT_BOOL;
    value.boolVal = Value ? VARIANT_TRUE : VARIANT_FALSE;
    const TBstr name{std::wstring(Name)};
    Document->setProperty(name.Get(), value);
  }

  TRef<IXMLDOMNode> AppendElement(IXMLDOMNode* Parent, const char* Name) {
    TRef<IXMLDOMElement> element;
    const TBstr name{Wide(Name)};
    // createElement is a document method; the new element is detached until appendChild links it
    // as the last child of Parent.
    if (FAILED(Document->createElement(name.Get(), element.Out())) || !element) return {};
    TRef<IXMLDOMNode> added;
    if (FAILED(Parent->appendChild(element.Get(), added.Out()))) return {};
    return added;
  }

  // Parses Bytes (the parser decodes them as their declaration says); the
  // parser's error as "line 3, column 14: <its text>", empty when they parsed.
  std::string Load(std::string_view Bytes) {
    // The bytes go in as a byte array rather than as text, so the parser detects the encoding
    // itself.
    SAFEARRAY* array = ::SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(Bytes.size()));
    if (array == nullptr) return "out of memory";
    void* data = nullptr;
    if (SUCCEEDED(::SafeArrayAccessData(array, &data))) {
      // memcpy is skipped for empty input, whose array has no elements; an empty array then fails
      // to parse and gets a parse error.
      if (!Bytes.empty()) std::memcpy(data, Bytes.data(), Bytes.size());
      ::SafeArrayUnaccessData(array);
    }
    VARIANT source;
    ::VariantInit(&source);
    source.vt = VT_ARRAY | VT_UI1;
    source.parray = array;
    VARIANT_BOOL ok = VARIANT_FALSE;
    const bool loaded = SUCCEEDED(Document->load(source, &ok)) && ok == VARIANT_TRUE;
    ::VariantClear(&source);
    if (loaded) return {};
    TRef<IXMLDOMParseError> error;
    long line = 0;
    long column = 0;
    TBstr reason;
    if (FAILED(Document->get_parseError(error.Out())) || !error) return "not well-formed";
    error->get_line(&line);
    error->get_linepos(&column);
    error->get_reason(reason.Out());
    std::string text = Narrow(reason.View());
    // Trailing line breaks and spaces are trimmed, so a reason ending in "\r\n" fits on one line
    // of the message.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
      text.pop_back();
    }
    // Lines count from 1: a parser that gives no position (wine's) says only why.
    if (line <= 0) return text.empty() ? "not well-formed" : text;
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + text;
  }

  TRef<IXMLDOMNode> Root() {
    TRef<IXMLDOMElement> root;
    // Empty when there is no document or no top-level element; get_documentElement gives S_FALSE
    // when there is none.
    if (!Document || Document->get_documentElement(root.Out()) != S_OK || !root) return {};
    TRef<IXMLDOMNode> node;
    root->QueryInterface(kIXMLDOMNode, reinterpret_cast<void**>(node.Out()));
    return node;
  }
};

namespace {

// The bytes at a settings file's name: Used when it is a regular file that
// could be read.
struct TFileBytes {
  // The defaults are what return {} yields: Missing, with no bytes and no error.
  EConfigFile State = EConfigFile::Missing;
  std::string Bytes;
  std::string Error;
};

TFileBytes ReadSettingsFile(const std::filesystem::path& Path) {
  std::error_code error;
  // The error_code overload does not throw; a failed query gives type none, which falls through to
  // the open so its error is reported.
  const std::filesystem::file_status status = std::filesystem::status(Path, error);
  const std::filesystem::file_type type = status.type();
  if (type == std::filesystem::file_type::not_found) return {};
  if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::none) {
    return {EConfigFile::NotAFile, {}, {}};
  }
  // Sharing for read and write lets the file be read while another process holds it open for
  // writing.
  HANDLE file = ::CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return {EConfigFile::Unusable,
            {},
            "cannot be read (error " + std::to_string(::GetLastError()) + ")"};
  }
  TFileBytes read{EConfigFile::Used, {}, {}};
  // A name that opens as something other than a disk file, such as a pipe or console, is reported
  // as NotAFile, and the read loop then does not run.
  if (::GetFileType(file) != FILE_TYPE_DISK) read = {EConfigFile::NotAFile, {}, {}};
  std::array<char, 16384> buffer{};
  DWORD got = 0;
  while (read.State == EConfigFile::Used) {
    if (::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) ==
        FALSE) {
      read = {EConfigFile::Unusable,
              {},
              "cannot be read (error " + std::to_string(::GetLastError()) + ")"};
      break;
    }
    // ReadFile reports zero bytes at end of file, which ends the loop with State still Used.
    if (got == 0) break;
    read.Bytes.append(buffer.data(), got);
  }
  ::CloseHandle(file);
  return read;
}

TConfigNode Wrap(TRef<IXMLDOMNode> Node) {
  // A null node gives an empty TConfigNode, whose methods all check Impl_ and do nothing or return
  // empty.
  if (!Node) return {};
  auto impl = std::make_shared<TConfigNode::TImpl>();
  impl->Node = std::move(Node);
  return TConfigNode(std::move(impl));
}

TRef<IXMLDOMDocument> OwnerOf(IXMLDOMNode* Node) {
  TRef<IXMLDOMDocument> document;
  Node->get_ownerDocument(document.Out());
  return document;
}

}  // namespace

TConfigDocument::TConfigDocument() : Impl_(std::make_unique<TImpl>()) {}
TConfigDocument::~TConfigDocument() = default;

void TConfigDocument::LoadFromFile(const std::string& FileName) {
  // Cleared first, so a result from an earlier load never survives into this one.
  LoadResult_ = {};
  if (!Impl_->Reset()) {
    LoadResult_ = {EConfigFile::Unusable, "MSXML 6 is not available"};
    return;
  }
  const TFileBytes file = ReadSettingsFile(std::filesystem::path(Wide(FileName)));
  LoadResult_ = {file.State, file.Error};
  if (file.State == EConfigFile::Used) {
    std::string error = Impl_->Load(SettingsText(file.Bytes));
    // A file that parses but whose top-level element is not "config" is unusable too; for example,
    // a <settings> root gives: the top-level element is "settings", not "config".
    if (error.empty() && !ConfigRoot()) {
      TRef<IXMLDOMNode> top = Impl_->Root();
      error = top ? R"(the top-level element is ")" + NodeName(top.Get()) + R"(", not "config")"
                  : "no top-level element";
    }
    if (!error.empty()) LoadResult_ = {EConfigFile::Unusable, error};
  }
  // Missing, NotAFile and Unusable all continue to a fresh document, while LoadResult_ keeps the
  // reason; if that second Reset fails, no document remains.
  if (LoadResult_.State == EConfigFile::Used) return;
  // Not used: a fresh document holding "config".
  if (!Impl_->Reset()) return;
  TRef<IXMLDOMNode> document;
  Impl_->Document->QueryInterface(kIXMLDOMNode, reinterpret_cast<void**>(document.Out()));
  if (document) Impl_->AppendElement(document.Get(), "config");
}

TConfigNode TConfigDocument::ConfigRoot() {
  TRef<IXMLDOMNode> root = Impl_->Root();
  // Empty unless the top-level element is named exactly "config".
  if (!root || NodeName(root.Get()) != "config") return {};
  return Wrap(std::move(root));
}

std::string TConfigDocument::Text() const {
  std::string text;
  // Empty when there is no document, for instance after MSXML could not be created.
  if (!Impl_->Document) return text;
  TRef<IXMLDOMNode> document;
  Impl_->Document->QueryInterface(kIXMLDOMNode, reinterpret_cast<void**>(document.Out()));
  if (document) Serialise(text, document);
  return text;
}

bool TConfigNode::IsElement(const char* Name) const {
  // The type check comes first, so a text or comment node never matches, whatever its name.
  return Impl_ && TypeOf(Impl_->Node.Get()) == NODE_ELEMENT && NodeName(Impl_->Node.Get()) == Name;
}

std::vector<TConfigNode> TConfigNode::Children() const {
  std::vector<TConfigNode> children;
  if (!Impl_) return children;
  // Every kind of child is returned, text, comments and processing instructions included, not only
  // elements.
  for (TRef<IXMLDOMNode> child = FirstChild(Impl_->Node.Get()); child;
       child = NextSibling(child.Get())) {
    children.push_back(Wrap(child));
  }
  return children;
}

TConfigNode TConfigNode::FirstChildElement(const char* Name) const {
  if (!Impl_) return {};
  for (TRef<IXMLDOMNode> child = FirstChild(Impl_->Node.Get()); child;
       child = NextSibling(child.Get())) {
    // Only the first element with that name is returned; if none matches, the result is empty.
    if (TypeOf(child.Get()) == NODE_ELEMENT && NodeName(child.Get()) == Name) return Wrap(child);
  }
  return {};
}

std::optional<std::string> TConfigNode::Attribute(const char* Name) const {
  if (!Impl_) return std::nullopt;
  TRef<IXMLDOMNamedNodeMap> attributes;
  if (Impl_->Node->get_attributes(attributes.Out()) != S_OK || !attributes) return std::nullopt;
  TRef<IXMLDOMNode> attribute;
  const TBstr name{Wide(Name)};
  if (attributes->getNamedItem(name.Get(), attribute.Out()) != S_OK || !attribute) {
    return std::nullopt;
  }
  // nullopt means the attribute is absent, so it can be told apart from an empty value; the value
  // is cut at its first NUL, as WriteNode writes it.
  return UpToNul(NodeText(attribute.Get()));
}

void TConfigNode::SetAttribute(const char* Name, const std::string& Value) {
  if (!Impl_) return;
  TRef<IXMLDOMElement> element;
  // Nodes that are not elements fail this query, and the call then does nothing.
  if (FAILED(
          Impl_->Node->QueryInterface(kIXMLDOMElement, reinterpret_cast<void**>(element.Out())))) {
    return;
  }
  const TBstr name{Wide(Name)};
  VARIANT value;
  ::VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = ::SysAllocStringLen(Wide(Value).c_str(), static_cast<UINT>(Wide(Value).size()));
  // setAttribute replaces any existing value of that name; VariantClear then frees the BSTR
  // allocated for it.
  element->setAttribute(name.Get(), value);
  ::VariantClear(&value);
}

TConfigNode TConfigNode::AppendElement(const char* Name) {
  if (!Impl_) return {};
  // The owner document is needed because only a document can create an element; the new element
  // becomes the last child.
  TRef<IXMLDOMDocument> document = OwnerOf(Impl_->Node.Get());
  if (!document) return {};
  TRef<IXMLDOMElement> element;
  const TBstr name{Wide(Name)};
  if (FAILED(document->createElement(name.Get(), element.Out())) || !element) return {};
  TRef<IXMLDOMNode> added;
  if (FAILED(Impl_->Node->appendChild(element.Get(), added.Out()))) return {};
  return Wrap(std::move(added));
}

void TConfigNode::RemoveChildren() {
  if (!Impl_) return;
  // The first child is removed until none is left; the return on failure keeps a child that cannot
  // be removed from being retried forever.
  while (TRef<IXMLDOMNode> child = FirstChild(Impl_->Node.Get())) {
    TRef<IXMLDOMNode> removed;
    if (FAILED(Impl_->Node->removeChild(child.Get(), removed.Out()))) return;
  }
}

namespace {

bool WriteAll(HANDLE File, std::string_view Text) {
  while (!Text.empty()) {
    // Each call writes at most 0x10000000 bytes, keeping the count well within a DWORD.
    const DWORD chunk = Text.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(Text.size());
    DWORD written = 0;
    // A write of zero bytes counts as failure, so the loop cannot spin without progress; a partial
    // write continues from the byte after the last one written.
    if (::WriteFile(File, Text.data(), chunk, &written, nullptr) == FALSE || written == 0) {
      return false;
    }
    Text.remove_prefix(written);
  }
  return true;
}

// The settings file open for an in-place save.
class THandleFile : public TInPlaceFile {
 public:
  // Does not own the handle: WriteInPlace opens and closes it.
  explicit THandleFile(HANDLE File) : File_(File) {}

  std::optional<std::uint64_t> Size() override {
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(File_, &size) == FALSE) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
  }
  bool WriteAt(std::uint64_t Offset, std::string_view Bytes) override {
    return Seek(Offset) && WriteAll(File_, Bytes);
  }
  bool Truncate(std::uint64_t Size) override {
    // SetEndOfFile cuts the file at the current position, so the pointer is first moved to Size.
    return Seek(Size) && ::SetEndOfFile(File_) != FALSE;
  }
  bool Sync() override { return ::FlushFileBuffers(File_) != 0; }

 private:
  bool Seek(std::uint64_t Offset) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(Offset);
    return ::SetFilePointerEx(File_, to, nullptr, FILE_BEGIN) != 0;
  }

  HANDLE File_;
};

// Rewrites an existing regular file over itself (never creates one), for a
// file whose folder takes no temporary file (see InPlaceSave.h).
bool WriteInPlace(const std::filesystem::path& Target, const std::string& Text) {
  // No sharing keeps other openers out during the rewrite, OPEN_EXISTING never creates the file,
  // and FILE_READ_ATTRIBUTES is what GetFileSizeEx needs on a write-only handle.
  HANDLE file = ::CreateFileW(Target.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = ::GetFileType(file) == FILE_TYPE_DISK;
  if (ok) {
    THandleFile inPlace(file);
    ok = SaveInPlace(inPlace, Text);
  }
  // CloseHandle is evaluated first, so it runs even after a failed save, and a failed close also
  // fails the save.
  ok = ::CloseHandle(file) != FALSE && ok;
  return ok;
}

std::filesystem::path TemporaryName(const std::filesystem::path& Target) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path name = Target;
  // Example: settings.xml with process id 4242 gives settings.xml.tmp-4242-0 on its first save;
  // the atomic counter keeps concurrent saves in one process apart.
  name += L".tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
          std::to_wstring(counter.fetch_add(1));
  return name;
}

bool ProcessRuns(DWORD Pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, Pid);
  // ERROR_INVALID_PARAMETER means no process has that id; any other failure, such as access
  // denied, counts as running, so that process's file is kept.
  if (process == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
  // With a zero timeout, WAIT_TIMEOUT means the process object is not yet signalled, that is, the
  // process is still running.
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

// A save killed between creating its temporary file and the rename leaves
// "<name>.tmp-<pid>-<n>" behind. Those of processes that no longer run are
// removed; a live process's (another instance closing) is left alone.
void RemoveAbandonedTemporaries(const std::filesystem::path& Target) {
  const std::wstring prefix = Target.filename().wstring() + L".tmp-";
  std::error_code error;
  std::filesystem::path directory = Target.parent_path();
  if (directory.empty()) directory = L".";
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::wstring name = entry.path().filename().wstring();
    if (name.rfind(prefix, 0) != 0) continue;
    // Example: settings.xml.tmp-4242-0 leaves the rest "4242-0", with its dash at 4 and only
    // digits before it, so its pid is 4242.
    const std::wstring rest = name.substr(prefix.size());
    const std::size_t dash = rest.find(L'-');
    // At most ten digits, the length of the largest DWORD, so stoull cannot overflow.
    if (dash == 0 || dash == std::wstring::npos || dash > 10) continue;
    if (rest.find_first_not_of(L"0123456789") != dash) continue;
    const unsigned long long pid = std::stoull(rest.substr(0, dash));
    // Pid 0 and values beyond a DWORD are never produced by TemporaryName, so those files are left
    // in place.
    if (pid == 0 || pid > 0xFFFFFFFFULL || ProcessRuns(static_cast<DWORD>(pid))) continue;
    std::filesystem::remove(entry.path(), error);
  }
}

}  // namespace

bool TConfigDocument::SaveToFile(const std::string& FileName) const {
  try {
    if (!Impl_->Document || FileName.empty()) return false;
    const std::filesystem::path target(Wide(FileName));
    // Only a regular file is ever replaced: a device or anything else of that
    // name is left alone.
    std::error_code error;
    const std::filesystem::file_status existing = std::filesystem::status(target, error);
    const std::filesystem::file_type type = existing.type();
    // not_found is allowed because a save may create the file; none, from a failed query, lets the
    // later calls decide.
    if (type != std::filesystem::file_type::regular &&
        type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none) {
      return false;
    }
    const std::string text = Text();
    // Leftovers are cleared before a new temporary is made, so crashed saves do not pile up beside
    // the file.
    RemoveAbandonedTemporaries(target);
    const std::filesystem::path temporary = TemporaryName(target);
    // CREATE_NEW fails if the name already exists rather than overwriting another save's
    // temporary.
    HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    // No temporary file beside it (a folder the user may not write): the
    // file itself may still be writable.
    if (file == INVALID_HANDLE_VALUE) return WriteInPlace(target, text);
    // Flushed before the rename, so the data is on disk before the target's name points at it.
    bool ok = WriteAll(file, text) && ::FlushFileBuffers(file) != FALSE;
    // Closed before the rename, since the handle was opened with no sharing.
    ok = ::CloseHandle(file) != FALSE && ok;
    ok = ok && ::MoveFileExW(temporary.c_str(), target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
    // On any failure the temporary is deleted, and the target remains as it was unless the rename
    // itself succeeded.
    if (!ok) {
      ::DeleteFileW(temporary.c_str());
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace pallador
