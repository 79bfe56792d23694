// The three forms of a job's description: readable text, JSON and a Graphviz graph.
#include "describeout.h"

#include <stdio.h>

#include <map>

#include "mapfile.h"

namespace {

std::string str(const std::string &s) { return MAPFILE_jsonString(s); }
// An absent value becomes a bare null, while a present but empty one stays a quoted string, so a
// reader of the JSON can tell the two apart.
std::string opt(const std::optional<std::string> &s) { return s ? str(*s) : "null"; }

// Both branches write the same keys, so a consumer can look up member, line and column without
// testing for them first; text_line is written whether or not the map knows the place.
std::string placeJson(const place &p) {
  std::string out = "{\"text_line\":" + std::to_string(p.textLine);
  if (p.known)
    out += ",\"member\":" + str(p.member) + ",\"line\":" + std::to_string(p.line) + ",\"column\":" + std::to_string(p.column);
  else
    out += ",\"member\":null,\"line\":null,\"column\":null";
  return out + "}";
}

// The indent is that of the line the array starts on; items and the closing bracket are placed
// from it. Separators go before each item but the first, so no trailing comma can arise, and an
// empty list stays "[]" on one line.
std::string ddsJson(const std::vector<ddinfo> &dds, const std::string &indent) {
  std::string out = "[";
  for (size_t i = 0; i < dds.size(); ++i) {
    out += (i ? ",\n" : "\n") + indent + "  {\"name\":" + str(dds[i].name) + ",\"members\":[";
    for (size_t k = 0; k < dds[i].members.size(); ++k) {
      const ddmember &m = dds[i].members[k];
      out += (k ? ",\n" : "\n") + indent + "    {\"dsn\":" + opt(m.dsn) + ",\"disp\":" + opt(m.disp) +
             ",\"sysout\":" + opt(m.sysout) + ",\"dummy\":" + (m.dummy ? "true" : "false") +
             ",\"instream\":" + (m.instream ? "true" : "false");
      // These two keys appear only when instream is true; otherwise they are left out, not set to
      // null.
      if (m.instream)
        out += ",\"data_text_line\":" + std::to_string(m.dataLine) + ",\"data_lines\":" + std::to_string(m.dataLines);
      out += ",\"source\":" + placeJson(m.at) + "}";
    }
    out += "]}";
  }
  return out + (dds.empty() ? "]" : "\n" + indent + "]");
}

std::string jobJson(const jobinfo &job) {
  std::string out = "{\"job\":" + str(job.job) + ",\n \"dds\":" + ddsJson(job.dds, " ") + ",\n \"steps\":[";
  for (size_t i = 0; i < job.steps.size(); ++i) {
    const stepinfo &s = job.steps[i];
    // The std::string wrapper is needed: the conditional yields a plain char pointer, and two of
    // those cannot be joined with +.
    out += (i ? ",\n" : "\n") + std::string("  {\"name\":") + str(s.name) + ",\"program\":" + opt(s.program);
    // Unlike program, which is null when absent, this key is written only when there is a value.
    if (s.procedure) out += ",\"procedure\":" + str(*s.procedure);
    out += ",\"parm\":" + opt(s.parm) + ",\"cond\":" + opt(s.cond) + ",\"region\":" + opt(s.region) + ",\n   \"calls\":[";
    for (size_t k = 0; k < s.calls.size(); ++k) {
      const callinfo &c = s.calls[k];
      out += (k ? "," : "") + std::string("{\"step\":") + str(c.step) + ",\"procedure\":" + str(c.procedure) +
             ",\"procedure_member\":" + str(c.procMember) + ",\"member\":" + str(c.member) +
             ",\"line\":" + std::to_string(c.line) + "}";
    }
    out += "],\n   \"source\":" + placeJson(s.at) + ",\n   \"dds\":" + ddsJson(s.dds, "   ") + "}";
  }
  return out + (job.steps.empty() ? "]}\n" : "\n ]}\n");
}

// The step's name as the system qualifies it: the calling steps' names, then its own.
std::string qualified(const stepinfo &s) {
  // Calls are held outermost first, so calls from steps A and B around a step C give "A.B.C"; a
  // step outside any call keeps its bare name.
  std::string out;
  for (const callinfo &c : s.calls) out += c.step + ".";
  return out + s.name;
}

std::string placeText(const place &p) {
  return p.known ? MAPFILE_word(p.member) + ":" + std::to_string(p.line) + ":" + std::to_string(p.column)
                 : "(no place in the line map)";
}

void ddsText(const std::vector<ddinfo> &dds, std::string *out) {
  for (const ddinfo &d : dds) {
    for (size_t k = 0; k < d.members.size(); ++k) {
      const ddmember &m = d.members[k];
      std::string what;
      if (m.dsn) what += " DSN=" + *m.dsn;
      if (m.disp) what += " DISP=" + *m.disp;
      if (m.sysout) what += " SYSOUT=" + *m.sysout;
      // A member with both a data-set name and DUMMY shows only its DSN here; the JSON form
      // reports both.
      if (m.dummy && !m.dsn) what += " DUMMY";
      if (m.instream) what += " in-stream (" + std::to_string(m.dataLines) + " lines)";
      // The first member carries the DD name and each further one of the same DD is marked "+", so
      // a concatenation reads as one group.
      std::string name = k == 0 ? (d.name.empty() ? "(no name)" : d.name) : "+";
      char head[64];
      // The name is padded to nine columns so that what follows lines up. The buffer bounds it:
      // after four blanks, at most 59 characters of a name are kept.
      snprintf(head, sizeof head, "    %-9s", name.c_str());
      *out += head + what + "  " + placeText(m.at) + "\n";
    }
  }
}

std::string jobText(const jobinfo &job) {
  std::string out = job.job + ": " + std::to_string(job.steps.size()) + (job.steps.size() == 1 ? " step\n" : " steps\n");
  if (!job.dds.empty()) {
    out += "  (job)\n";
    ddsText(job.dds, &out);
  }
  for (const stepinfo &s : job.steps) {
    out += "  " + qualified(s) + "  " + (s.program ? "PGM=" + *s.program : "procedure " + s.procedure.value_or("") + " not expanded");
    if (s.parm) out += " PARM=" + *s.parm;
    if (s.cond) out += " COND=" + *s.cond;
    if (s.region) out += " REGION=" + *s.region;
    out += "  " + placeText(s.at) + "\n";
    for (const callinfo &c : s.calls)
      out += "    called: " + c.step + " EXEC " + c.procedure + "  " + MAPFILE_word(c.member) + ":" + std::to_string(c.line) + "\n";
    ddsText(s.dds, &out);
  }
  return out;
}

// A text within a DOT string: quotes and backslashes escaped.
std::string dotEscaped(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string dotString(const std::string &s) { return "\"" + dotEscaped(s) + "\""; }

// The status of a DISP value: its first subparameter, NEW when it has none.
std::string status(const std::optional<std::string> &disp) {
  // "(SHR,KEEP)" loses its parenthesis and is cut at the comma, giving "SHR"; "(,CATLG)" leaves
  // nothing before the comma and so gives "NEW"; a plain "OLD" has no delimiter and is kept whole.
  if (!disp) return "NEW";
  std::string v = *disp;
  if (!v.empty() && v[0] == '(') v.erase(0, 1);
  v = v.substr(0, v.find_first_of(",)"));
  return v.empty() ? "NEW" : v;
}

// Any other status, not just SHR, makes the caller draw a read.
bool writes(const std::string &s) { return s == "NEW" || s == "MOD" || s == "OLD"; }

std::string jobDot(const jobinfo &job) {
  std::string out = "digraph job {\n  rankdir=LR;\n  fontname=\"Helvetica\";\n  label=" + dotString(job.job) +
                    ";\n  node [fontname=\"Helvetica\"];\n  edge [fontname=\"Helvetica\", fontsize=10];\n";
  // Keyed by the exact DSN text, so steps naming the same data set share one node, which is what
  // links them in the graph.
  std::map<std::string, std::string> sets;  // data-set name -> node
  // Edges are collected apart and appended after all the nodes are declared.
  std::string edges;
  for (size_t i = 0; i < job.steps.size(); ++i) {
    const stepinfo &s = job.steps[i];
    // Numbered by position from 1, not named after the step, so equal step names stay separate
    // nodes. The closing loop over the steps rebuilds these same ids, so the two must change
    // together.
    std::string node = "s" + std::to_string(i + 1);
    std::string program = s.program ? *s.program : "(" + s.procedure.value_or("") + ")";
    // The line break of the label is added outside dotEscaped, which would double its backslash
    // and make it show as text.
    out += "  " + node + " [shape=box, style=rounded, label=\"" + dotEscaped(qualified(s)) + "\\n" +
           dotEscaped(program) + "\"];\n";
    for (const ddinfo &d : s.dds) {
      for (const ddmember &m : d.members) {
        if (!m.dsn || m.dummy || m.dsn->rfind("*.", 0) == 0) continue;
        // A new name takes the next number, d1 for the first; for a known name emplace changes
        // nothing and returns the existing node, so the cylinder is declared once.
        auto [at, made] = sets.emplace(*m.dsn, "d" + std::to_string(sets.size() + 1));
        if (made) out += "  " + at->second + " [shape=cylinder, label=" + dotString(*m.dsn) + "];\n";
        std::string st = status(m.disp);
        // The arrow follows the data: from step to data set for a write, the other way for a read.
        // Each member of a concatenation gets its own edge under the shared DD name.
        if (writes(st))
          edges += "  " + node + " -> " + at->second + " [label=" + dotString(d.name + " " + st) + "];\n";
        else
          edges += "  " + at->second + " -> " + node + " [label=" + dotString(d.name + " " + st) + "];\n";
      }
    }
  }
  // The steps run in their order: a light edge from each to the next.
  for (size_t i = 1; i < job.steps.size(); ++i)
    edges += "  s" + std::to_string(i) + " -> s" + std::to_string(i + 1) + " [style=dotted, arrowhead=none];\n";
  return out + edges + "}\n";
}

}  // namespace

std::string DESCRIBE_text(const jobinfo &job) { return jobText(job); }
std::string DESCRIBE_json(const jobinfo &job) { return jobJson(job); }
std::string DESCRIBE_dot(const jobinfo &job) { return jobDot(job); }
