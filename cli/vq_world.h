// VqWorld: one user's world for tests that run the vq program: home, runtime and config
// folders in a temporary folder, data directories beside them, discovery off. For tests only.
#ifndef VQ_CLI_VQ_WORLD_H_
#define VQ_CLI_VQ_WORLD_H_

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cli/process_test_support.h"
#include "core/platform/test_dir.h"
#include "core/storage/store.h"
#include "ipc/service_socket.h"

namespace vq::cli::testing {

class VqWorld : public ::testing::Test {
 protected:
  VqWorld() {
    for (const char* dir : {"home", "config", "runtime", "data"}) {
      std::filesystem::create_directory(root_ / dir);
    }
    ::chmod((root_ / "runtime").c_str(), 0700);
  }

  // The data directory of the commands that name none.
  std::filesystem::path data_dir() const { return root_ / "data"; }

  // The environment of a program of this world on `data_dir`.
  std::vector<std::string> env(const std::filesystem::path& data_dir) const {
    return {
        "PARCELWICK_DIR=" + data_dir.string(),
        "HOME=" + (root_ / "home").string(),
        "XDG_CONFIG_HOME=" + (root_ / "config").string(),
        "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(),
        "VQ_NO_DISCOVERY=1",
        "PATH=/usr/bin:/bin",
    };
  }

  // Runs vq with `args` on `data_dir`, its standard error on a pipe or a terminal.
  Ran vq_on(const std::filesystem::path& data_dir, std::vector<std::string> args,
            ErrTo err_to = ErrTo::kPipe) const {
    args.insert(args.begin(), VQ_EXE);
    return run_process(args, env(data_dir), nullptr, err_to);
  }
  Ran vq(std::vector<std::string> args, ErrTo err_to = ErrTo::kPipe) const {
    return vq_on(data_dir(), std::move(args), err_to);
  }

  // Writes the settings of a first start into `data_dir`: the display name `name`, free
  // ports (or the TCP port `tcp_port`), the devices to dial by address, whether offers are
  // accepted unasked, and a download folder of its own ("{data_dir}-downloads"). Returns the
  // TCP port.
  std::uint16_t prepare_data_dir(const std::filesystem::path& data_dir, const std::string& name,
                                 std::vector<std::string> manual_peers = {},
                                 bool auto_accept = true, std::uint16_t tcp_port = 0) const {
    Result<storage::Store> store = storage::Store::open(data_dir, name);
    if (!store.ok()) throw std::runtime_error(store.status().to_string());
    store->config.tcp_port = tcp_port != 0 ? tcp_port : free_tcp_port();
    store->config.udp_port = free_udp_port();
    store->config.beacon_targets.clear();
    store->config.manual_peers = std::move(manual_peers);
    store->config.auto_accept = auto_accept;
    store->config.download_dir = data_dir.string() + "-downloads";
    if (!storage::save_config(*store).ok()) throw std::runtime_error("cannot save settings");
    return store->config.tcp_port;
  }

  // Where the service of `data_dir` listens.
  std::filesystem::path service_socket(const std::filesystem::path& data_dir) const {
    return root_ / "runtime" / ipc::pipe_name(data_dir);
  }

  platform::TestDir root_;
};

}  // namespace vq::cli::testing

#endif  // VQ_CLI_VQ_WORLD_H_
