#include "platform/dynload/library.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace orv::platform::dynload {
namespace {

using Strlen = std::size_t (*)(const char*);

TEST(Library, FindsFunctionsOfAnOpenedLibrary) {
  auto library = Library::Open("libc.so.6");
  ASSERT_TRUE(library) << library.error().message;
  Strlen length = nullptr;
  library->Find("strlen", length);
  ASSERT_TRUE(library->Complete());
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("four"), 4u);
}

TEST(Library, AMissingLibraryIsAnErrorNamingIt) {
  auto library = Library::Open("liborv-no-such-library.so.1");
  ASSERT_FALSE(library);
  EXPECT_TRUE(library.error().Is(ErrorKind::kUnavailable));
  EXPECT_NE(library.error().message.find("cannot open liborv-no-such-library.so.1"),
            std::string::npos)
      << library.error().message;
}

TEST(Library, AModuleFoundNowhereNamesEachPlaceTried) {
  auto module = Library::OpenBesideProgram("orv_no_such_module.so", "/nonexistent/orv_built.so");
  ASSERT_FALSE(module);
  EXPECT_TRUE(module.error().Is(ErrorKind::kUnavailable));
  const std::string& why = module.error().message;
  EXPECT_NE(why.find("/orv_no_such_module.so: "), std::string::npos) << why;
  EXPECT_NE(why.find("cannot open /nonexistent/orv_built.so"), std::string::npos) << why;
}

TEST(Library, AModuleIsOpenedWhereTheBuildPutItWhenNotBesideTheProgram) {
  auto module = Library::OpenBesideProgram("orv_no_such_module.so", "libc.so.6");
  ASSERT_TRUE(module) << module.error().message;
  Strlen length = nullptr;
  module->Find("strlen", length);
  ASSERT_TRUE(module->Complete());
  EXPECT_EQ(length("four"), 4u);
}

TEST(Library, TheFirstMissingFunctionIsNamed) {
  auto library = Library::Open("libc.so.6");
  ASSERT_TRUE(library) << library.error().message;
  Strlen found = nullptr, first = nullptr, second = nullptr;
  library->Find("strlen", found);
  library->Find("orv_no_such_function", first);
  library->Find("orv_another_missing_one", second);
  EXPECT_EQ(first, nullptr);
  auto complete = library->Complete();
  ASSERT_FALSE(complete);
  EXPECT_EQ(complete.error().message, "libc.so.6 has no function orv_no_such_function");
}

}  // namespace
}  // namespace orv::platform::dynload
