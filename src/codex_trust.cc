#include "codex_trust.h"

#include <optional>

#include "fs.h"
#include "text.h"
#include "util.h"

std::string codexHomeDir() {
  std::string home = envStr("CODEX_HOME");
  if (!home.empty()) return cleanPath(home);
  return cleanPath(envStr("HOME") + "/.codex");
}

std::string codexEventKey(std::string_view event) { return snakeCase(event); }

namespace {

// The compact JSON text as Codex writes it (serde_json) from this system's: the writer
// escapes < > & U+2028 U+2029 and spells \b \f as \u0008 \u000c, where serde_json writes
// the characters themselves and the short escapes. Escapes are read whole, so a backslash
// of the text itself is never taken for one.
std::string asCodexWritesIt(std::string_view json) {
  std::string out;
  for (size_t i = 0; i < json.size(); i++) {
    if (json[i] != '\\' || i + 1 >= json.size()) {
      out += json[i];
      continue;
    }
    if (json[i + 1] != 'u' || i + 5 >= json.size()) {
      out.append(json.substr(i, 2));
      i++;
      continue;
    }
    std::string_view code = json.substr(i + 2, 4);
    if (code == "003c") out += '<';
    else if (code == "003e") out += '>';
    else if (code == "0026") out += '&';
    else if (code == "2028") out += "\xe2\x80\xa8";
    else if (code == "2029") out += "\xe2\x80\xa9";
    else if (code == "0008") out += "\\b";
    else if (code == "000c") out += "\\f";
    else out.append(json.substr(i, 6));
    i += 5;
  }
  return out;
}

}  // namespace

std::string codexHookTrustHash(std::string_view eventKey, const Json& group, const Json& handler) {
  if (!handler.is_object() || !group.is_object()) return "";
  const Json* type = findField(handler, "type");
  const Json* command = findField(handler, "command");
  if (!type || *type != "command" || !command || !command->is_string()) return "";
  Json h{{"type", "command"}, {"command", *command}, {"async", false}, {"timeout", 600}};
  if (const Json* a = findField(handler, "async"); a && a->is_boolean()) h["async"] = *a;
  if (const Json* t = findField(handler, "timeout"); t && jsonInt64(*t)) h["timeout"] = *jsonInt64(*t);
  if (const Json* m = findField(handler, "statusMessage"); m && m->is_string()) h["statusMessage"] = *m;
  Json identity{{"event_name", std::string(eventKey)}, {"hooks", Json::array({h})}};
  if (const Json* m = findField(group, "matcher"); m && m->is_string()) identity["matcher"] = *m;
  return "sha256:" + sha256Hex(asCodexWritesIt(mustJSON(identity)));
}

namespace {

// One line of a TOML text as a line edit needs it.
struct TomlLine {
  std::string_view text;
  enum Kind { other, blank, header, arrayHeader, keyValue } kind = other;  // other: inside a multi-line string
  std::string name;  // a header's name or a key, with the white space around its parts removed
  std::string value;  // a key's value text, trimmed, up to a comment
};

// Splits the text into lines and classifies each, following strings (basic, literal, and
// their multi-line forms) and comments, so that a line inside a multi-line string is never
// taken for a table or a key.
std::vector<TomlLine> scanToml(std::string_view text) {
  std::vector<TomlLine> lines;
  enum { none, mlBasic, mlLiteral } open = none;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start + 1);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    TomlLine t{line};
    bool startsOpen = open != none;
    // The line's significant text (outside strings and comments) and its name part.
    std::string plain;
    std::string nameText;
    bool seenEquals = false, valueStarted = false;
    for (size_t i = 0; i < line.size(); i++) {
      char c = line[i];
      if (open == mlBasic) {
        if (c == '\\') {
          i++;
        } else if (line.substr(i, 3) == "\"\"\"") {
          open = none;
          i += 2;
        }
        continue;
      }
      if (open == mlLiteral) {
        if (line.substr(i, 3) == "'''") {
          open = none;
          i += 2;
        }
        continue;
      }
      if (c == '#' || c == '\n' || c == '\r') break;
      if (line.substr(i, 3) == "\"\"\"") {
        open = mlBasic;
        plain += "\"\"\"";
        i += 2;
        continue;
      }
      if (line.substr(i, 3) == "'''") {
        open = mlLiteral;
        plain += "'''";
        i += 2;
        continue;
      }
      if (c == '"' || c == '\'') {
        size_t j = i + 1;
        while (j < line.size() && line[j] != c && line[j] != '\n') j += (c == '"' && line[j] == '\\') ? 2 : 1;
        std::string_view quoted = line.substr(i, std::min(j + 1, line.size()) - i);
        plain += quoted;
        if (!seenEquals) nameText += quoted;
        i = j;
        continue;
      }
      if (c == '=' && !seenEquals) {
        seenEquals = true;
        plain += c;
        continue;
      }
      plain += c;
      if (!seenEquals) {
        if (c != ' ' && c != '\t') nameText += c;
      } else {
        valueStarted = true;
      }
    }
    (void)valueStarted;
    std::string_view p = trimSpace(plain);
    if (startsOpen) {
      t.kind = TomlLine::other;
    } else if (p.empty()) {
      t.kind = TomlLine::blank;
    } else if (p.starts_with("[[")) {
      t.kind = TomlLine::arrayHeader;
      t.name = nameText.size() >= 4 ? nameText.substr(2, nameText.rfind("]]") - 2) : "";
    } else if (p.starts_with("[")) {
      t.kind = TomlLine::header;
      size_t close = nameText.rfind(']');
      t.name = close == std::string::npos ? "" : nameText.substr(1, close - 1);
    } else if (seenEquals) {
      t.kind = TomlLine::keyValue;
      t.name = nameText;
      t.value = std::string(trimSpace(p.substr(p.find('=') + 1)));
    }
    lines.push_back(std::move(t));
  }
  return lines;
}

// A TOML basic string of `s`.
std::string tomlString(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(c));
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// The lines of the table whose header is at `header`: up to the next header.
size_t tableEnd(const std::vector<TomlLine>& lines, size_t header) {
  size_t i = header + 1;
  while (i < lines.size() && lines[i].kind != TomlLine::header && lines[i].kind != TomlLine::arrayHeader) i++;
  return i;
}

std::optional<size_t> findHeader(const std::vector<TomlLine>& lines, const std::string& name) {
  for (size_t i = 0; i < lines.size(); i++) {
    if (lines[i].kind == TomlLine::header && lines[i].name == name) return i;
  }
  return std::nullopt;
}

}  // namespace

CodexConfigEdit recordCodexHookTrust(std::string_view config, const std::vector<CodexTrust>& trust) {
  CodexConfigEdit edit;
  edit.text = std::string(config);
  std::vector<TomlLine> lines = scanToml(config);
  const size_t firstHeader = [&] {
    for (size_t i = 0; i < lines.size(); i++) {
      if (lines[i].kind == TomlLine::header || lines[i].kind == TomlLine::arrayHeader) return i;
    }
    return lines.size();
  }();
  // Forms a line edit cannot extend without a second definition of a table.
  for (size_t i = 0; i < lines.size(); i++) {
    const TomlLine& l = lines[i];
    bool root = i < firstHeader;
    if (l.kind == TomlLine::arrayHeader && (l.name == "hooks" || l.name.starts_with("hooks."))) {
      edit.problem = "an array of tables named hooks";
    } else if (l.kind == TomlLine::keyValue && root && (l.name == "hooks" || l.name.starts_with("hooks."))) {
      edit.problem = "hooks set by a key of the top level";
    } else if (l.kind == TomlLine::header && l.name.starts_with("hooks.state.")) {
      bool ours = false;
      for (const auto& t : trust) ours = ours || l.name == "hooks.state." + tomlString(t.key);
      bool mentions = false;
      for (const auto& t : trust) mentions = mentions || contains(std::string(l.text), t.key);
      if (mentions && !ours) edit.problem = "a hook's trust table spelled another way: " + std::string(trimSpace(l.text));
    }
  }
  if (auto hooks = findHeader(lines, "hooks")) {
    for (size_t i = *hooks + 1; i < tableEnd(lines, *hooks); i++) {
      if (lines[i].kind == TomlLine::keyValue && (lines[i].name == "state" || lines[i].name.starts_with("state.")))
        edit.problem = "the hooks' trust set by a key of [hooks]";
    }
  }
  if (!edit.problem.empty()) return edit;

  // The edits, as lines to replace or insert (by index) and text to append.
  std::vector<std::pair<size_t, std::string>> replace, insertAfter;
  std::string append;

  bool featuresSaid = false;
  for (size_t i = 0; i < firstHeader; i++) {
    const TomlLine& l = lines[i];
    if (l.kind != TomlLine::keyValue) continue;
    if (l.name == "features.hooks") {
      featuresSaid = true;
      edit.hooksDisabled = l.value.starts_with("false");
    } else if (l.name == "features" || l.name.starts_with("features.")) {
      featuresSaid = true;  // an inline table or another feature as a dotted key: not extended
    }
  }
  if (auto features = findHeader(lines, "features"); features && !featuresSaid) {
    for (size_t i = *features + 1; i < tableEnd(lines, *features); i++) {
      if (lines[i].kind == TomlLine::keyValue && lines[i].name == "hooks") {
        featuresSaid = true;
        edit.hooksDisabled = lines[i].value.starts_with("false");
      }
    }
    if (!featuresSaid) insertAfter.push_back({*features, "hooks = true\n"});
  } else if (!featuresSaid) {
    append += "\n[features]\nhooks = true\n";
  }

  for (const auto& t : trust) {
    const std::string name = "hooks.state." + tomlString(t.key);
    const std::string want = "trusted_hash = " + tomlString(t.hash) + "\n";
    auto header = findHeader(lines, name);
    if (!header) {
      append += "\n[" + name + "]\n" + want;
      continue;
    }
    std::optional<size_t> line;
    for (size_t i = *header + 1; i < tableEnd(lines, *header); i++) {
      if (lines[i].kind == TomlLine::keyValue && lines[i].name == "trusted_hash") line = i;
    }
    if (!line) {
      insertAfter.push_back({*header, want});
    } else if (lines[*line].value != tomlString(t.hash)) {
      replace.push_back({*line, want});
    }
  }
  if (replace.empty() && insertAfter.empty() && append.empty()) return edit;

  std::string out;
  for (size_t i = 0; i < lines.size(); i++) {
    bool replaced = false;
    for (const auto& [at, text] : replace) {
      if (at == i) {
        out += text;
        replaced = true;
      }
    }
    if (!replaced) {
      out += lines[i].text;
      if (!lines[i].text.ends_with('\n')) out += '\n';
    }
    for (const auto& [at, text] : insertAfter) {
      if (at == i) out += text;
    }
  }
  if (!append.empty()) out += out.empty() ? append.substr(1) : append;
  edit.text = std::move(out);
  edit.changed = true;
  return edit;
}
