// The folder notifier's translation of inotify events, and its interrupt.
#include "global/folder_notifier.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "support/files.h"

namespace reelwick::global {
namespace {

TEST(FolderNotifier, TranslatesCreateRemoveRenameAndClose) {
  test::TempFolder folder;
  const std::string root = folder.path();
  std::filesystem::create_directory(root + "/sub");
  auto notifier = FolderNotifier::Create();
  ASSERT_TRUE(notifier) << notifier.error().message();
  FolderNotifier& events = **notifier;
  ASSERT_FALSE(events.Add(root));
  ASSERT_FALSE(events.Add(root + "/sub"));
  EXPECT_TRUE(events.IsRegistered(root + "/sub"));

  { std::ofstream(root + "/a.mp4") << "x"; }
  std::filesystem::rename(root + "/a.mp4", root + "/b.mp4");
  std::filesystem::remove(root + "/b.mp4");
  std::filesystem::rename(root + "/sub", root + "/moved");

  struct Expected {
    std::string path;
    std::uint32_t flags;
  };
  const Expected expected[] = {
      {root + "/a.mp4", FolderEvent::kCreate},
      {root + "/a.mp4", FolderEvent::kClosed},
      {root + "/a.mp4", FolderEvent::kRename},
      {root + "/b.mp4", FolderEvent::kCreate | FolderEvent::kMovedIn},
      {root + "/b.mp4", FolderEvent::kRemove},
      {root + "/sub", FolderEvent::kRename},
      {root + "/moved", FolderEvent::kCreate | FolderEvent::kMovedIn},
      {root + "/sub", FolderEvent::kRename},  // the folder's own
  };
  for (const Expected& want : expected) {
    auto next = events.Next();
    ASSERT_TRUE(next && next->has_value());
    EXPECT_EQ((*next)->path, want.path);
    EXPECT_EQ((*next)->flags, want.flags) << want.path;
  }
  EXPECT_TRUE(events.Remove(root + "/sub").has_value() == false);
  EXPECT_TRUE(events.Remove(root + "/never").has_value());  // not registered: a failure

  auto interrupted = std::async(std::launch::async, [&] { return events.Next(); });
  events.Interrupt();
  auto ended = interrupted.get();
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->has_value());
}

}  // namespace
}  // namespace reelwick::global
