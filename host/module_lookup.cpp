// SPDX-License-Identifier: MIT
// Name checks, alias resolution, the search path and the module lookup.
// Messages are built in fixed buffers by a small appending writer: nothing
// here may allocate or throw (see module_lookup.h).
#include "module_lookup.h"

#include <dirent.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "icv_module.h"
#include "install_location.h"
#include "text_buffer.h"

namespace icv::host {
namespace {

struct Alias {
  Role role;
  std::string_view alias;
  std::string_view name;
};

// The table documented in module_lookup.h, and the module's own names, so
// that any spelling of those resolves to the file's spelling.
constexpr Alias ALIASES[] = {
    {Role::source, "UCS-4", icv::SOURCE_ENCODING},
    {Role::source, "UTF-32", icv::SOURCE_ENCODING},
    {Role::target, "UTF-16", icv::TARGET_ENCODING},
    {Role::source, icv::SOURCE_ENCODING, icv::SOURCE_ENCODING},
    {Role::target, icv::TARGET_ENCODING, icv::TARGET_ENCODING},
};

char ascii_upper(char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool ignored_punctuation(char c) noexcept {
  return c == '-' || c == '_' || c == '.' || c == ' ';
}

// A name with a directory entry's restrictions: see name_refusal.
const char* name_refusal(std::string_view name) noexcept;

// Splits a directory entry FROM+TO.so into its two names; false when the
// entry is not named like a module or a name would be refused.
bool module_file_names(std::string_view entry, std::string_view& from,
                       std::string_view& to) noexcept {
  const std::string_view suffix = MODULE_SUFFIX;
  if (entry.size() <= suffix.size() || !entry.ends_with(suffix)) return false;
  const std::string_view names = entry.substr(0, entry.size() - suffix.size());
  const std::size_t plus = names.find('+');
  if (plus == std::string_view::npos) return false;
  from = names.substr(0, plus);
  to = names.substr(plus + 1);
  return name_refusal(from) == nullptr && name_refusal(to) == nullptr;
}

const char* name_refusal(std::string_view name) noexcept {
  if (name.empty()) return "the name is empty";
  bool only_punctuation = true;
  for (char c : name) only_punctuation = only_punctuation && ignored_punctuation(c);
  if (name.size() > ENCODING_NAME_MAX) return "the name is too long";
  for (char c : name) {
    if (c == '\0') return "the name contains a NUL byte";
    if (c == '/') return "the name contains '/'";
    if (c == '+') return "the name contains '+'";
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return "the name contains a control byte";
  }
  if (name.find("..") != std::string_view::npos) return "the name contains '..'";
  if (only_punctuation) return "the name has no letter or digit";
  return nullptr;
}

const char* role_word(Role role) noexcept {
  return role == Role::source ? "source" : "target";
}

bool is_absolute(std::string_view dir) noexcept {
  return !dir.empty() && dir.front() == '/';
}

// What a lookup learns while it walks the search path.
struct Search {
  std::string_view from;  // the two names, resolved
  std::string_view to;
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

// Whether `dir`/`name` is a regular file; when it cannot be used, notes why
// (a file that is simply not there needs no note).
bool usable_file(Search& s, std::string_view dir, std::string_view name) noexcept {
  TextBuffer path{s.result->path, sizeof s.result->path};
  path.append(dir);
  path.append("/");
  path.append(name);
  if (path.truncated) {
    note_once(s, dir, "path too long");
    return false;
  }
  struct stat st {};
  if (stat(s.result->path, &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      note_once(s, path.view(), std::strerror(errno));
    }
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    note_once(s, path.view(), "not a regular file");
    return false;
  }
  // A module runs as whoever looks it up: another user must not have
  // been able to put it there or change it.
  if (const char* why = untrusted_module_file(s.result->path)) {
    note_once(s, path.view(), why);
    return false;
  }
  return true;
}

// Calls visit(from, to, entry name) for each entry of `dir` named like a
// module, in directory order; the visitor returns false to stop.
template <typename Visit>
void visit_module_files(std::string_view dir, Visit visit) noexcept {
  char dir_path[PATH_CAPACITY];
  TextBuffer d{dir_path, sizeof dir_path};
  d.append(dir);
  if (d.truncated) return;
  DIR* handle = opendir(dir_path);
  if (handle == nullptr) return;
  while (const dirent* e = readdir(handle)) {
    std::string_view from;
    std::string_view to;
    const std::string_view entry = e->d_name;
    if (module_file_names(entry, from, to) && !visit(from, to, entry)) break;
  }
  closedir(handle);
}

bool try_directory(std::string_view dir, void* context) noexcept {
  auto& s = *static_cast<Search*>(context);
  if (s.tried.length != 0) s.tried.append(":");
  s.tried.append_escaped(dir);

  if (usable_file(s, dir, s.file_name)) {
    s.result->found = true;
    return false;
  }
  // Another spelling of the same two names; of the regular files the first
  // in byte order wins, so that the choice does not hang on directory order.
  char best[sizeof(dirent::d_name)];
  TextBuffer chosen{best, sizeof best};
  visit_module_files(dir, [&](std::string_view from, std::string_view to,
                              std::string_view entry) noexcept {
    if (same_encoding_name(from, s.from) && same_encoding_name(to, s.to) &&
        (chosen.length == 0 || entry < chosen.view()) &&
        usable_file(s, dir, entry)) {
      chosen = TextBuffer{best, sizeof best};
      chosen.append(entry);
    }
    return true;
  });
  if (chosen.length == 0) return true;
  TextBuffer path{s.result->path, sizeof s.result->path};
  path.append(dir);
  path.append("/");
  path.append(chosen.view());
  s.result->found = true;
  return false;
}

// The aliases of `name` in its role, as " (also A, B)".
void append_aliases(TextBuffer& m, std::string_view name, Role role) noexcept {
  bool first = true;
  for (const Alias& a : ALIASES) {
    if (a.role != role || a.alias == a.name || !same_encoding_name(a.name, name)) {
      continue;
    }
    m.append(first ? " (also " : ", ");
    m.append(a.alias);
    first = false;
  }
  if (!first) m.append(")");
}

// The names the modules of the search path accept, for a failed lookup.
struct Accepted {
  TextBuffer* message;
  std::size_t start;  // where the list begins in the message
  bool any;
};

bool list_accepted(std::string_view dir, void* context) noexcept {
  auto& a = *static_cast<Accepted*>(context);
  visit_module_files(dir, [&a](std::string_view from, std::string_view to,
                               std::string_view) noexcept {
    char pair[2 * sizeof(dirent::d_name) + 128];
    TextBuffer p{pair, sizeof pair};
    p.append_escaped(from);
    append_aliases(p, from, Role::source);
    p.append(" to ");
    p.append_escaped(to);
    append_aliases(p, to, Role::target);
    const std::string_view listed = a.message->view().substr(a.start);
    if (listed.find(p.view()) != std::string_view::npos) return true;
    a.message->append(a.any ? "; " : "; the modules there convert ");
    a.message->append(p.view());
    a.any = true;
    return true;
  });
  return true;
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
    if (a.role == role && same_encoding_name(name, a.alias)) chosen = a.name;
  }
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    out.text[i] = ascii_upper(chosen[i]);
  }
  out.text[chosen.size()] = '\0';
  out.ok = true;
  return out;
}

bool same_encoding_name(std::string_view a, std::string_view b) noexcept {
  std::size_t i = 0;
  std::size_t j = 0;
  for (;;) {
    while (i < a.size() && ignored_punctuation(a[i])) ++i;
    while (j < b.size() && ignored_punctuation(b[j])) ++j;
    if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
    if (ascii_upper(a[i]) != ascii_upper(b[j])) return false;
    ++i;
    ++j;
  }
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
  // The directories found from where this code lies, then the configured
  // one; a directory that an earlier rule gave already is not repeated.
  char installed[PATH_CAPACITY];
  char built[PATH_CAPACITY];
  const bool have_installed = installed_tree_module_dir(installed, sizeof installed);
  if (have_installed && !visit(installed, context)) return;
  const bool have_built =
      build_tree_module_dir(built, sizeof built) &&
      !(have_installed && std::strcmp(built, installed) == 0);
  if (have_built && !visit(built, context)) return;
  const std::string_view configured = ICV_INSTALLED_MODULE_DIR;
  if ((have_installed && configured == installed) ||
      (have_built && configured == built)) {
    return;
  }
  visit(configured, context);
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
  Search search{names[0].text, names[1].text, file.view(), &result,
                TextBuffer{tried, sizeof tried}, TextBuffer{note, sizeof note}};
  visit_search_path(extra_first_dir, try_directory, &search);
  if (result.found) return result;

  result.path[0] = '\0';
  message.append("no module ");
  message.append_escaped(file.view());
  message.append(" in the search path (");
  message.append(search.tried.view());
  message.append(")");
  message.append(search.note.view());
  Accepted accepted{&message, message.length, false};
  visit_search_path(extra_first_dir, list_accepted, &accepted);
  message.append(accepted.any ? " (case and '-', '_', '.', ' ' do not matter)"
                              : "; there is no module in it");
  return result;
}

}  // namespace icv::host
