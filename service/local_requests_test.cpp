#include "service/local_requests.h"

#include <gtest/gtest.h>

namespace vq::service {
namespace {

using R = ipc::Request;

TEST(AnswerLocally, QuitsAnswersUpdatesAndLeavesTheRestToTheEngine) {
  async::CancelToken quit;
  const ipc::Request to_engine[] = {R{R::Hello{ipc::Role::kCli}}, R{R::ConnectLink{}},
                                    R{R::SetFocus{true, std::nullopt}}, R{R::OpenWindow{}}};
  for (const ipc::Request& request : to_engine) {
    EXPECT_EQ(answer_locally(request, quit), std::nullopt) << request.value.index();
  }
  for (const ipc::Request& request : {R{R::CheckForUpdate{}}, R{R::InstallUpdate{}}}) {
    std::optional<Result<ipc::Reply>> answer = answer_locally(request, quit);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status().to_string(), "Updates are not available yet.");
  }
  EXPECT_FALSE(quit.is_cancelled());

  std::optional<Result<ipc::Reply>> bye = answer_locally(R{R::Quit{}}, quit);
  ASSERT_TRUE(bye.has_value() && bye->ok());
  EXPECT_EQ(**bye, ipc::Reply{ipc::Reply::Ok{}});
  EXPECT_TRUE(quit.is_cancelled());
}

}  // namespace
}  // namespace vq::service
