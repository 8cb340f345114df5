// Build-time generator: reads the Unicode Character Database shipped by
// Debian's unicode-data package and writes the property and case-mapping
// tables of zem_base's text helpers, so no range is typed by hand:
// White_Space, Alphabetic, Numeric and the case mappings.
//
// Usage: zem_ucdgen <ucd folder> <output .cpp>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kMaxCode = 0x10FFFF;

std::string trim(std::string s) {
  auto not_space = [](unsigned char c) { return c != ' ' && c != '\t' && c != '\r'; };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_space));
  s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
  return s;
}

std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(line);
  while (std::getline(in, cur, sep)) out.push_back(trim(cur));
  if (!line.empty() && line.back() == sep) out.emplace_back();
  return out;
}

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "ucdgen: cannot open %s\n", path.c_str());
    std::exit(1);
  }
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    line = trim(line);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::uint32_t hex(const std::string& s) { return static_cast<std::uint32_t>(std::stoul(s, nullptr, 16)); }

// Marks the code points of one binary property from a "XXXX..YYYY ; Name" file.
void mark_property(const std::string& path, const std::string& name, std::vector<bool>& set) {
  for (const auto& line : read_lines(path)) {
    auto fields = split(line, ';');
    if (fields.size() < 2 || fields[1] != name) continue;
    auto dots = fields[0].find("..");
    std::uint32_t first = hex(fields[0].substr(0, dots));
    std::uint32_t last = dots == std::string::npos ? first : hex(fields[0].substr(dots + 2));
    for (std::uint32_t c = first; c <= last; ++c) set[c] = true;
  }
}

using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

Ranges to_ranges(const std::vector<bool>& set) {
  Ranges out;
  for (std::uint32_t c = 0; c <= kMaxCode; ++c) {
    if (!set[c]) continue;
    if (!out.empty() && out.back().second + 1 == c)
      out.back().second = c;
    else
      out.emplace_back(c, c);
  }
  return out;
}

void write_ranges(std::ostream& out, const char* name, const Ranges& r) {
  out << "const CodeRange " << name << "[] = {\n";
  for (auto [a, b] : r) out << "  {0x" << std::hex << a << ", 0x" << b << std::dec << "},\n";
  out << "};\nconst std::size_t " << name << "_size = " << r.size() << ";\n\n";
}

struct Mapping {
  std::vector<std::uint32_t> to;
};

void write_mappings(std::ostream& out, const char* name, const std::map<std::uint32_t, Mapping>& m) {
  out << "const CaseMapping " << name << "[] = {\n";
  for (const auto& [from, map] : m) {
    out << "  {0x" << std::hex << from << ", " << std::dec << map.to.size() << ", {";
    for (std::size_t i = 0; i < 3; ++i)
      out << "0x" << std::hex << (i < map.to.size() ? map.to[i] : 0) << (i < 2 ? ", " : "");
    out << std::dec << "}},\n";
  }
  out << "};\nconst std::size_t " << name << "_size = " << m.size() << ";\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zem_ucdgen <ucd folder> <output.cpp>\n");
    return 2;
  }
  std::string dir = argv[1];
  std::vector<bool> white(kMaxCode + 1), alpha(kMaxCode + 1), numeric(kMaxCode + 1), cased_letter(kMaxCode + 1),
      case_ignorable(kMaxCode + 1);
  mark_property(dir + "/PropList.txt", "White_Space", white);
  mark_property(dir + "/DerivedCoreProperties.txt", "Alphabetic", alpha);
  mark_property(dir + "/DerivedCoreProperties.txt", "Cased", cased_letter);
  mark_property(dir + "/DerivedCoreProperties.txt", "Case_Ignorable", case_ignorable);

  // General category N* (Nd, Nl, No) is the numeric property; simple case
  // mappings come from the same file.
  std::map<std::uint32_t, Mapping> upper, lower;
  std::uint32_t range_first = 0;
  for (const auto& line : read_lines(dir + "/UnicodeData.txt")) {
    auto f = split(line, ';');
    if (f.size() < 14) continue;
    std::uint32_t cp = hex(f[0]);
    bool is_numeric = !f[2].empty() && f[2][0] == 'N';
    if (f[1].find(", First>") != std::string::npos) {
      range_first = cp;
      continue;
    }
    std::uint32_t first = f[1].find(", Last>") != std::string::npos ? range_first : cp;
    for (std::uint32_t c = first; c <= cp; ++c)
      if (is_numeric) numeric[c] = true;
    if (!f[12].empty()) upper[cp] = Mapping{{hex(f[12])}};
    if (!f[13].empty()) lower[cp] = Mapping{{hex(f[13])}};
  }

  // Unconditional full mappings replace the simple ones; of the conditional
  // ones only Final_Sigma is language independent, and it is handled in code.
  for (const auto& line : read_lines(dir + "/SpecialCasing.txt")) {
    auto f = split(line, ';');
    if (f.size() < 4) continue;
    if (f.size() >= 5 && !f[4].empty()) continue;  // conditional mapping
    std::uint32_t cp = hex(f[0]);
    auto parse_list = [](const std::string& s) {
      Mapping m;
      std::istringstream in(s);
      std::string part;
      while (in >> part) m.to.push_back(hex(part));
      return m;
    };
    Mapping lo = parse_list(f[1]), up = parse_list(f[3]);
    if (lo.to.size() > 3 || up.to.size() > 3) {
      std::fprintf(stderr, "ucdgen: mapping of %X longer than 3\n", cp);
      return 1;
    }
    if (!(lo.to.size() == 1 && lo.to[0] == cp))
      lower[cp] = lo;
    else
      lower.erase(cp);
    if (!(up.to.size() == 1 && up.to[0] == cp))
      upper[cp] = up;
    else
      upper.erase(cp);
  }

  std::ofstream out(argv[2]);
  out << "// Generated by zem_ucdgen from the Unicode Character Database. Do not edit.\n"
         "#include \"unicode_tables.hpp\"\n\nnamespace zem::text::tables {\n\n";
  write_ranges(out, "white_space", to_ranges(white));
  write_ranges(out, "alphabetic", to_ranges(alpha));
  write_ranges(out, "numeric", to_ranges(numeric));
  write_ranges(out, "cased", to_ranges(cased_letter));
  write_ranges(out, "case_ignorable", to_ranges(case_ignorable));
  write_mappings(out, "to_upper", upper);
  write_mappings(out, "to_lower", lower);
  out << "}  // namespace zem::text::tables\n";
  return out ? 0 : 1;
}
