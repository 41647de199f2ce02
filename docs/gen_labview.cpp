// Prints docs/labview.md with its table of calls regenerated from the public header: every
// exported call with the Call Library Function Node setting of its return value and of each
// parameter. Usage: gen_labview <orvex-io.h> <labview.md>. The text outside the table markers is
// copied unchanged. Fails on a parameter type it has no LabVIEW setting for, so a header change
// cannot leave the table silently wrong.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const kBegin =
    "<!-- calls: generated from include/orvex-io.h by docs/gen_labview.cpp -->";
const char* const kEnd = "<!-- calls: end -->";

std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "gen_labview: cannot read " << path << "\n";
    std::exit(2);
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string withoutComments(const std::string& text) {
  static const std::regex comments(R"(/\*[\s\S]*?\*/|//[^\n]*)");
  return std::regex_replace(text, comments, " ");
}

std::string squeezed(const std::string& text) {
  static const std::regex space(R"(\s+)");
  std::string s = std::regex_replace(text, space, " ");
  const size_t b = s.find_first_not_of(' ');
  const size_t e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

struct Setting {
  std::string type;  // as the node's parameter dialog names it
  std::string pass;  // Value, Pointer to Value, Array Data Pointer, C String Pointer
  int bytes = 0;     // on the 32-bit stack
};

// The node setting of one parameter of the header (its C type and name).
bool settingOf(const std::string& type, const std::string& name, Setting& s) {
  // The header's pointer parameters that carry arrays; every other pointer is one value.
  static const std::string arrays[] = {"channels", "ranges", "voltages", "events"};
  const bool plural = std::find(std::begin(arrays), std::end(arrays), name) != std::end(arrays);
  struct Scalar {
    const char* c;
    const char* lv;
  };
  static const Scalar scalars[] = {{"uint8_t", "U8"},     {"uint16_t", "U16"}, {"int16_t", "I16"},
                                   {"uint32_t", "U32"},   {"int32_t", "I32"},  {"double", "DBL"},
                                   {"CardHandle", "U16"}, {"CardType", "U16"}};
  for (const Scalar& scalar : scalars) {
    const std::string c = scalar.c;
    if (type == c) {
      s = {scalar.lv, "Value", c == "double" ? 8 : 4};
      return true;
    }
    if (type == c + "*" || type == "const " + c + "*") {
      if (plural) {
        s = {std::string("Array of ") + scalar.lv, "Array Data Pointer", 4};
      } else {
        s = {scalar.lv, "Pointer to Value", 4};
      }
      return true;
    }
  }
  if (type == "void*" || type == "const void*") {
    s = {"Array (element type of the samples)", "Array Data Pointer", 4};
  } else if (type == "const char*") {
    s = {"String", "C String Pointer", 4};
  } else if (type == "OrvexWindow") {
    s = {"UPtr (window handle, 0 for none)", "Value", 4};
  } else if (type == "OrvexCallback") {
    s = {"UPtr, always 0", "Value", 4};
  } else if (type == "OrvexHandle*") {
    s = plural ? Setting{"Array of UPtr, 2 elements", "Array Data Pointer", 4}
               : Setting{"UPtr", "Pointer to Value", 4};
  } else {
    return false;
  }
  return true;
}

}  // namespace

int run(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: gen_labview <orvex-io.h> <labview.md>\n";
    return 2;
  }
  const std::string header = withoutComments(readFile(argv[1]));
  const std::string page = readFile(argv[2]);
  const size_t begin = page.find(kBegin);
  const size_t end = page.find(kEnd);
  if (begin == std::string::npos || end == std::string::npos || end < begin) {
    std::cerr << "gen_labview: " << argv[2] << " lacks the table markers\n";
    return 2;
  }

  static const std::regex call(R"((\w+)\s+ORVEX_CALL\s+(\w+)\s*\(([^)]*)\)\s*;)");
  std::ostringstream table;
  table << "\n| # | call | return | parameters (name: type, pass) | stack bytes |\n"
        << "|---|---|---|---|---|\n";
  int n = 0;
  for (std::sregex_iterator it(header.begin(), header.end(), call), last; it != last; ++it) {
    const std::string result = (*it)[1], name = (*it)[2], params = squeezed((*it)[3]);
    if (result != "StatusCode") {
      std::cerr << "gen_labview: " << name << " returns " << result << "\n";
      return 1;
    }
    std::string cells;
    int bytes = 0;
    std::stringstream list(params);
    for (std::string param; std::getline(list, param, ',');) {
      param = squeezed(param);
      static const std::regex split(R"(^(.*?)\s*(\w+)$)");
      std::smatch m;
      if (!std::regex_match(param, m, split)) {
        std::cerr << "gen_labview: " << name << ": cannot read parameter '" << param << "'\n";
        return 1;
      }
      std::string type = std::regex_replace(std::string(m[1]), std::regex(R"(\s*\*)"), "*");
      Setting s;
      if (!settingOf(type, m[2], s)) {
        std::cerr << "gen_labview: " << name << ": no LabVIEW setting for '" << type << "'\n";
        return 1;
      }
      bytes += s.bytes;
      if (!cells.empty()) cells += "<br>";
      cells += "`" + std::string(m[2]) + "`: " + s.type + ", " + s.pass;
    }
    ++n;
    table << "| " << n << " | `" << name << "` | I16 | " << cells << " | " << bytes << " |\n";
  }
  table << "\n"
        << n << " calls. Every node: calling convention stdcall (WINAPI), library name "
        << "`ORVEX-IO.dll`, function name as in the table (undecorated); the stack bytes are the "
        << "`@N` of the call's decorated stdcall name.\n\n";
  std::cout << page.substr(0, begin + std::string(kBegin).size()) << table.str()
            << page.substr(end);
  return 0;
}

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "gen_labview: " << e.what() << "\n";
    return 1;
  }
}
