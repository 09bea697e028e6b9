#include "global/dialog.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <sstream>
#include <tuple>
#include <vector>

#include "global/task_status.h"

namespace reelwick::global {
namespace {

// Sends the default logger to a string for the life of the object.
class CapturedLog {
 public:
  CapturedLog() : previous_(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    auto logger = std::make_shared<spdlog::logger>("captured", sink);
    logger->set_pattern("[%l] %v");
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~CapturedLog() { spdlog::set_default_logger(previous_); }
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> previous_;
};

TEST(Dialog, WithoutPresenterEachDialogIsALogLineAtItsLevel) {
  SetDialogPresenter({});
  CapturedLog log;
  ShowInformation("任务终止", "stopped by user");
  ShowError("无法监听目录", "错误: no such file");
  EXPECT_EQ(log.text(),
            "[info] 任务终止: stopped by user\n[error] 无法监听目录: 错误: no such file\n");
}

TEST(Dialog, PresenterReceivesKindTitleAndTextUntilRemoved) {
  std::vector<std::tuple<DialogKind, std::string, std::string>> shown;
  SetDialogPresenter([&](DialogKind kind, const std::string& title, const std::string& text) {
    shown.emplace_back(kind, title, text);
  });
  CapturedLog log;
  ShowInformation("提示", "请先设置网关!");
  ShowError("错误", "permission denied");
  SetDialogPresenter({});
  ShowInformation("after", "removal");

  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], std::make_tuple(DialogKind::kInformation, std::string("提示"),
                                      std::string("请先设置网关!")));
  EXPECT_EQ(shown[1], std::make_tuple(DialogKind::kError, std::string("错误"),
                                      std::string("permission denied")));
  EXPECT_EQ(log.text(), "[info] after: removal\n");
}

TEST(TaskStatus, MarkDoneMovesThePathOnceAndToleratesAClearedList) {
  TaskStatus status;
  status.TaskFiles.Set({"/v/a.mkv", "/v/b.mp4"});
  status.MarkDone("/v/a.mkv");
  status.TaskFiles.Set({});  // cleared by the user during the run
  status.MarkDone("/v/b.mp4");
  EXPECT_TRUE(status.TaskFiles.Get().empty());
  EXPECT_EQ(status.DoneFiles.Get(),
            (std::vector<std::string>{"已完成：/v/a.mkv", "已完成：/v/b.mp4"}));
}

}  // namespace
}  // namespace reelwick::global
