#include "service/local_requests.h"

#include <gtest/gtest.h>

namespace vq::service {
namespace {

using R = api::Request;

TEST(AnswerLocally, QuitsAnswersUpdatesAndLeavesTheRestToTheEngine) {
  async::CancelToken quit;
  const api::Request to_engine[] = {R{R::Hello{api::Role::kCli}}, R{R::ConnectLink{}},
                                    R{R::SetFocus{true, std::nullopt}}, R{R::OpenWindow{}}};
  for (const api::Request& request : to_engine) {
    EXPECT_EQ(answer_locally(request, quit), std::nullopt) << request.value.index();
  }
  for (const api::Request& request : {R{R::CheckForUpdate{}}, R{R::InstallUpdate{}}}) {
    std::optional<Result<api::Reply>> answer = answer_locally(request, quit);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status().to_string(), "Updates are not available yet.");
  }
  EXPECT_FALSE(quit.is_cancelled());

  std::optional<Result<api::Reply>> bye = answer_locally(R{R::Quit{}}, quit);
  ASSERT_TRUE(bye.has_value() && bye->ok());
  EXPECT_EQ(**bye, api::Reply{api::Reply::Ok{}});
  EXPECT_TRUE(quit.is_cancelled());
}

}  // namespace
}  // namespace vq::service
