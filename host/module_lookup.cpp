// SPDX-License-Identifier: MIT
// Name checks, alias resolution, the search path and the module lookup.
// Messages are built in fixed buffers by a small appending writer: nothing
// here may allocate or throw (see module_lookup.h).
#include "module_lookup.h"

#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "text_buffer.h"

namespace icv::host {
namespace {

struct Alias {
  Role role;
  std::string_view alias;
  std::string_view name;
};

// The table documented in module_lookup.h.
constexpr Alias ALIASES[] = {
    {Role::source, "UCS-4", "UCS-4-BIG-ENDIAN"},
    {Role::source, "UTF-32", "UCS-4-BIG-ENDIAN"},
    {Role::target, "UTF-16", "UTF-16-BIG-ENDIAN"},
};

char ascii_upper(char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

const char* name_refusal(std::string_view name) noexcept {
  if (name.empty()) return "the name is empty";
  if (name.size() > ENCODING_NAME_MAX) return "the name is too long";
  for (char c : name) {
    if (c == '\0') return "the name contains a NUL byte";
    if (c == '/') return "the name contains '/'";
    if (c == '+') return "the name contains '+'";
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return "the name contains a control byte";
  }
  if (name.find("..") != std::string_view::npos) return "the name contains '..'";
  return nullptr;
}

const char* role_word(Role role) noexcept {
  return role == Role::source ? "source" : "target";
}

bool is_absolute(std::string_view dir) noexcept {
  return !dir.empty() && dir.front() == '/';
}

bool running_from_build_tree() noexcept {
  char exe[PATH_CAPACITY];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return false;
  exe[n] = '\0';
  char tree[PATH_CAPACITY];  // realpath needs PATH_MAX bytes
  static_assert(PATH_CAPACITY >= PATH_MAX);
  if (realpath(ICV_BUILD_TREE_DIR, tree) == nullptr) return false;
  const std::size_t len = std::strlen(tree);
  return std::strncmp(exe, tree, len) == 0 && exe[len] == '/';
}

// What a lookup learns while it walks the search path.
struct Search {
  std::string_view file_name;
  LookupResult* result;
  TextBuffer tried;  // the directories looked at, for the final message
  TextBuffer note;   // the first reason a candidate was passed over
};

void note_once(Search& s, std::string_view path, const char* reason) noexcept {
  if (s.note.length != 0) return;
  s.note.append("; passed over ");
  s.note.append_escaped(path);
  s.note.append(": ");
  s.note.append(reason);
}

bool try_directory(std::string_view dir, void* context) noexcept {
  auto& s = *static_cast<Search*>(context);
  if (s.tried.length != 0) s.tried.append(":");
  s.tried.append_escaped(dir);

  TextBuffer path{s.result->path, sizeof s.result->path};
  path.append(dir);
  path.append("/");
  path.append(s.file_name);
  if (path.truncated) {
    note_once(s, dir, "path too long");
    return true;
  }
  struct stat st {};
  if (stat(s.result->path, &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      note_once(s, path.view(), std::strerror(errno));
    }
    return true;
  }
  if (!S_ISREG(st.st_mode)) {
    note_once(s, path.view(), "not a regular file");
    return true;
  }
  s.result->found = true;
  return false;
}

}  // namespace

EncodingName normalise_encoding(std::string_view name, Role role) noexcept {
  EncodingName out{};
  if (const char* refusal = name_refusal(name)) {
    out.refusal = refusal;
    return out;
  }
  std::string_view chosen = name;
  for (const Alias& a : ALIASES) {
    if (a.role == role && equal_ignoring_case(name, a.alias)) chosen = a.name;
  }
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    out.text[i] = ascii_upper(chosen[i]);
  }
  out.text[chosen.size()] = '\0';
  out.ok = true;
  return out;
}

void visit_search_path(const char* extra_first_dir, DirectoryVisitor visit,
                       void* context) noexcept {
  if (extra_first_dir != nullptr && is_absolute(extra_first_dir)) {
    if (!visit(extra_first_dir, context)) return;
  }
  const char* env = getauxval(AT_SECURE) != 0
                        ? nullptr
                        : std::getenv(MODULE_PATH_VARIABLE);
  if (env != nullptr) {
    std::string_view rest = env;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      rest = colon == std::string_view::npos ? std::string_view{}
                                             : rest.substr(colon + 1);
      if (is_absolute(dir) && !visit(dir, context)) return;
    }
  }
  if (!visit(ICV_INSTALLED_MODULE_DIR, context)) return;
  if (running_from_build_tree()) visit(ICV_BUILD_MODULE_DIR, context);
}

LookupResult find_module(std::string_view from, std::string_view to,
                         const char* extra_first_dir) noexcept {
  LookupResult result{};
  TextBuffer message{result.message, sizeof result.message};
  const EncodingName names[] = {normalise_encoding(from, Role::source),
                                normalise_encoding(to, Role::target)};
  const std::string_view given[] = {from, to};
  for (int i = 0; i < 2; ++i) {
    if (names[i].ok) continue;
    message.append("refused ");
    message.append(role_word(i == 0 ? Role::source : Role::target));
    message.append(" encoding name \"");
    message.append_escaped(given[i]);
    message.append("\": ");
    message.append(names[i].refusal);
    return result;
  }

  char file_name[2 * ENCODING_NAME_MAX + sizeof "+" + sizeof MODULE_SUFFIX];
  TextBuffer file{file_name, sizeof file_name};
  file.append(names[0].text);
  file.append("+");
  file.append(names[1].text);
  file.append(MODULE_SUFFIX);

  char tried[MESSAGE_CAPACITY / 2];
  char note[MESSAGE_CAPACITY / 4];
  Search search{file.view(), &result, TextBuffer{tried, sizeof tried},
                TextBuffer{note, sizeof note}};
  visit_search_path(extra_first_dir, try_directory, &search);
  if (result.found) return result;

  result.path[0] = '\0';
  message.append("no module ");
  message.append_escaped(file.view());
  message.append(" in the search path (");
  message.append(search.tried.view());
  message.append(")");
  message.append(search.note.view());
  return result;
}

}  // namespace icv::host
