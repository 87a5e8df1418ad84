// The local stand-ins the acceptance program runs against: the account
// service with one demo account and two nodes (any other account or
// password is refused as the service refuses a sign-in), the download site,
// and the fake core under the fake core's own digests. Test builds only:
// the shipped program has no way to reach any of them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

#include "account_service_fake.h"
#include "download_site_fake.h"
#include "shell/shell.h"

namespace kiv::acceptance {

inline constexpr const char* kDemoIdentity = "demo#0001";
inline constexpr const char* kDemoPassword = "demo-password";

class StandIns {
 public:
  StandIns();
  // Lets held reads go, or the service could not stop.
  ~StandIns();
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;

  // The only three seams: the HTTPS transport trusts the fakes' CAs and maps
  // the service and download hosts to them; the core is checked against the
  // fake core's digests and started directly, never through the helper.
  void add_seams(const shell::AppHandle& app) const;

  // The next `count` node directory reads answer 503, as a service in
  // trouble does.
  void fail_directory_reads(unsigned count) { failing_reads_ = count; }
  // Node directory reads wait from the first call until the second, so the
  // page's loading state stays until the journey has seen it.
  void hold_directory_reads();
  void release_directory_reads();

  // The nodes' address is this machine's own; loopback only when it has no
  // other, and strict mode refuses loopback nodes.
  bool nodes_on_loopback() const;

  std::vector<fakes::LoggedRequest> sign_ins() const;
  std::vector<std::string> unexpected() const;

 private:
  void script_service();
  void wait_while_held();

  // Before the service, whose serving threads wait on them.
  std::mutex hold_mutex_;
  std::condition_variable released_;
  bool held_ = false;
  fakes::AccountServiceFake service_;
  fakes::DownloadSiteFake site_;
  std::atomic<unsigned> directory_reads_{0};
  std::atomic<unsigned> failing_reads_{0};
};

// The fake core's behaviour for this data directory: a core that takes a
// moment to come up, and traffic counters that grow with every controller
// poll for as long as it runs, unevenly, so the rates move.
void script_fake_core(const std::filesystem::path& data_dir);

}  // namespace kiv::acceptance
