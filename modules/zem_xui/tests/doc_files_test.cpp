/*
 * Checks parsing and loading against real files. One test parses a large system XML file, compares
 * its element count with that of xmllint and sends it through write_element and back. The other
 * builds a temporary project and checks which names EmbeddedLoader resolves and which it refuses.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "test_util.hpp"
#include "zem_xui/doc.hpp"

namespace zem_xui {
namespace {

std::size_t count_elements(const Element& e) {
  std::size_t n = 1;
  for (const Element& c : e.children) n += count_elements(c);
  return n;
}

TEST(ParseInterface, KeyboardRulesFileHasTheElementCountXmllintGives) {
  const std::string file = "/usr/share/X11/xkb/rules/evdev.xml";
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << file;
  std::stringstream text;
  text << in.rdbuf();
  auto root = parse_interface(text.str());
  ASSERT_TRUE(root.has_value()) << root.error().display();
  EXPECT_EQ(root->name, "xkbConfigRegistry");
  std::string expected = testing::run_command("xmllint --xpath 'count(//*)' " + file);
  // The command's output is cut at the first newline or blank, leaving the bare number.
  EXPECT_EQ(std::to_string(count_elements(*root)), expected.substr(0, expected.find_first_of("\n ")));
  std::string written;
  write_element(*root, 0, written);
  auto again = parse_interface(written);
  ASSERT_TRUE(again.has_value()) << again.error().display();
  EXPECT_EQ(count_elements(*again), count_elements(*root));
}

TEST(EmbeddedLoader, ReadsThroughTheProjectAndRefusesPathsOutOfIt) {
  testing::TempProject project;
  project.write("interfaces/menu.xui", "<interface><label text=\"in folder\"/></interface>");
  project.write("ui/menu.xui", "<interface><label text=\"ui\"/></interface>");
  project.write("interfaces/broken.xui", "<interface>");
  // This lands beside the project folder, not in it, so the test removes it itself at the end.
  project.write("../outside.xui", "<interface/>");
  testing::fs::create_directories(project.root / "interfaces");
  testing::fs::create_symlink(project.root / ".." / "outside.xui", project.root / "interfaces" / "link.xui");
  EmbeddedLoader loader(zem_resource::Resources(project.root), std::string("interfaces"));
  auto menu = loader("menu.xui");
  ASSERT_TRUE(menu.has_value());
  // Both folders hold a menu.xui; the text shows that the base folder is tried first.
  // "ui/menu.xui" is then found from the project root.
  EXPECT_EQ(*menu->children[0].attribute("text"), "in folder");
  ASSERT_TRUE(loader("ui/menu.xui").has_value());
  EXPECT_EQ(*loader("ui/menu.xui")->children[0].attribute("text"), "ui");
  EXPECT_FALSE(loader("missing.xui").has_value());
  EXPECT_FALSE(loader("broken.xui").has_value());
  EXPECT_FALSE(loader("../outside.xui").has_value());
  EXPECT_FALSE(loader("interfaces/../../outside.xui").has_value());
  EXPECT_FALSE(loader((project.root / "ui/menu.xui").string()).has_value());
  // The link's own path is inside the project, but its target is not.
  EXPECT_FALSE(loader("link.xui").has_value());
  EmbeddedLoader no_base(zem_resource::Resources(project.root), std::nullopt);
  EXPECT_EQ(no_base.path_of("menu.xui"), "menu.xui");
  std::error_code ec;
  testing::fs::remove(project.root / ".." / "outside.xui", ec);
}

}  // namespace
}  // namespace zem_xui
