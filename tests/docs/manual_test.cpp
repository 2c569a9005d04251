// The manual the build leaves in the program folder is a whole PDF, not a stub or an empty shell.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace {

std::string readAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(UserManual, IsAPdfOfManyPages) {
  const std::string pdf = readAll(DILERIX_MANUAL_PDF);
  ASSERT_FALSE(pdf.empty()) << "missing or empty: " << DILERIX_MANUAL_PDF;
  EXPECT_EQ(pdf.compare(0, 5, "%PDF-"), 0);
  // Every page is a dictionary of its own type; the page tree ("/Pages") does not count.
  const std::regex page(R"(/Type\s*/Page[^s])");
  const auto pages = std::distance(std::sregex_iterator(pdf.begin(), pdf.end(), page), std::sregex_iterator());
  EXPECT_GT(pages, 20);
}

}  // namespace
