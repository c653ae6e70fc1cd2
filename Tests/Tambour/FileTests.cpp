#include <Platform/Types/URLError.hpp>
#include <Support/System.hpp>
#include <Tambour/File.hpp>

#include <gtest/gtest.h>

#include <string>

namespace tarn {
namespace {

TEST(FileTests, IsItsURL) {
  const URL url = URL::fileURL("/tmp/a.txt");
  EXPECT_EQ(File(url).fileURL(), url);
  EXPECT_EQ(File::fromFile(url), File(url));
  EXPECT_NE(File(url), File(URL::fileURL("/tmp/b.txt")));
}

TEST(FileTests, ReadsTheFile) {
  const test::TemporaryDirectory directory;
  for (const char* name : {"plain", "with space and 100%", "caf\xC3\xA9#?.txt"}) {
    SCOPED_TRACE(name);
    test::writeFile(directory.file(name), name);
    EXPECT_EQ(File(URL::fileURL(directory.file(name))).asData(), Data(name));
    const URL named("file://LocalHost" + URL::fileURL(directory.file(name)).percentEncodedPath());
    EXPECT_EQ(File(named).asData(), Data(name));
  }
}

TEST(FileTests, NeitherNeedsNorKeepsNorRemovesTheFile) {
  const test::TemporaryDirectory directory;
  const std::string path = directory.file("a");
  { const File early = File::fromFile(URL::fileURL(path)); }
  test::writeFile(path, "content");
  { const File file = File::fromFile(URL::fileURL(path)); }
  EXPECT_TRUE(test::fileExists(path));
}

TEST(FileTests, FailsWithTheCodeOfItsReason) {
  struct Row {
    URL url;
    std::int32_t code;
    std::string message;
  };
  const test::TemporaryDirectory directory;
  const std::string& path = directory.path();
  for (const Row& row :
       {Row{URL::fileURL(path + "/none"), URLError::fileDoesNotExist,
            "The file \"" + path + "/none\" does not exist."},
        Row{URL::fileURL(path), URLError::fileIsDirectory,
            "The file \"" + path + "\" is a directory."},
        Row{URL("http://user:secret@localhost/a"), URLError::unsupportedURL,
            "\"http://localhost/a\" is no URL of a local file."},
        Row{URL("a"), URLError::unsupportedURL, "\"a\" is no URL of a local file."},
        Row{URL("file://elsewhere/a"), URLError::unsupportedURL,
            "\"file://elsewhere/a\" is no URL of a local file."}}) {
    SCOPED_TRACE(row.url.absoluteString());
    try {
      File(row.url).asData();
      ADD_FAILURE() << "No error";
    } catch (const URLError& error) {
      EXPECT_EQ(error.code(), row.code);
      EXPECT_EQ(error.message(), row.message);
      EXPECT_EQ(error.failingURL(), row.url.redacted());
    }
  }
}

}  // namespace
}  // namespace tarn
