/*
 * Drives answer_locally with an updater whose directories hold no update source. Engine requests
 * come back nullopt, install fails with nothing on offer, a check publishes its outcome only once
 * the io_context runs, and only quit cancels the token.
 */
#include "service/local_requests.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <vector>

#include "core/platform/test_dir.h"

namespace vq::service {
namespace {

using R = api::Request;

TEST(AnswerLocally, QuitsHandsUpdatesToTheUpdaterAndLeavesTheRestToTheEngine) {
  asio::io_context io;
  asio::thread_pool blocking(1);
  platform::TestDir dir;
  std::vector<api::UpdateStatus> published;
  std::shared_ptr<Updater> updater = Updater::create(
      io.get_executor(), blocking, Updater::Options{dir.path(), dir.path(), "2.0.0", {}},
      [&](const api::UpdateStatus& s) { published.push_back(s); }, [] {});
  async::CancelToken quit;
  // Four different kinds of request that must all go to the engine; any failure is named by its
  // variant index.
  const api::Request to_engine[] = {R{R::Hello{api::Role::kCli}}, R{R::ConnectLink{}},
                                    R{R::SetFocus{true, std::nullopt}}, R{R::OpenWindow{}}};
  for (const api::Request& request : to_engine) {
    EXPECT_EQ(answer_locally(request, quit, *updater), std::nullopt) << request.value.index();
  }

  std::optional<Result<api::Reply>> install = answer_locally(R{R::InstallUpdate{}}, quit, *updater);
  ASSERT_TRUE(install.has_value());
  EXPECT_EQ(install->status().to_string(), "No update is on offer.");
  std::optional<Result<api::Reply>> check = answer_locally(R{R::CheckForUpdate{}}, quit, *updater);
  ASSERT_TRUE(check.has_value() && check->ok());
  // check() answers at once and publishes "checking" before any work; the outcome is published
  // only once io runs.
  ASSERT_EQ(published.size(), 1u);
  EXPECT_TRUE(published[0].checking);
  // With no update source, the check ends with an error saying so; never "up to date".
  io.run();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_FALSE(published[1].checking);
  EXPECT_FALSE(published[1].available);
  EXPECT_EQ(published[1].error,
            "No update source is configured. Set \"feed\" and \"public_key\" in " +
                (dir / "update-source.json").native() + ".");
  // Neither update request touched the quit token.
  EXPECT_FALSE(quit.is_cancelled());

  std::optional<Result<api::Reply>> bye = answer_locally(R{R::Quit{}}, quit, *updater);
  ASSERT_TRUE(bye.has_value() && bye->ok());
  EXPECT_EQ(**bye, api::Reply{api::Reply::Ok{}});
  EXPECT_TRUE(quit.is_cancelled());
}

}  // namespace
}  // namespace vq::service
