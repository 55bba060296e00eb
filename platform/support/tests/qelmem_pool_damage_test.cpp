// The message pool whole for its clients whatever its bytes say: after
// clients killed while they allocate and free, after a holder killed between
// a free list's steps, and while someone outside the library writes over it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/support/machine_log.h"
#include "platform/support/qelmem_entries.h"
#include "platform/support/qelmem_pool_blocks.h"
#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/loader/library.h"

namespace {

using namespace std::chrono_literals;
using plat::testing::ChildProcess;
using plat::testing::ScopedMachine;
namespace pool = qelmem::pool;

// Messages that take one 64 KiB block each, and the largest message.
constexpr std::uint32_t kBlockMessage = (64u << 10) - pool::kBlockHeaderBytes;
constexpr std::uint32_t kBlocksInPool = (1u << pool::kMaxOrder) / (64u << 10);
constexpr std::uint32_t kWholePoolMessage = (1u << pool::kMaxOrder) - pool::kBlockHeaderBytes;

struct ClientProcess {
  ChildProcess process{"plat-helper-qelmem", {}};
  bool ready() { return process.wait_for_line("ready"); }
  std::string ask(const std::string& command, std::chrono::milliseconds timeout = 20s) {
    process.write_line(command);
    return process.read_line(timeout);
  }
};

// This process as a client of the pool, which can also write the pool's
// bytes as a process killed in the middle of its work, or another writer,
// leaves them.
class PoolClient {
 public:
  PoolClient() : module_(plat::load_library("QelMem.dll")) {
    std::uint64_t user = 0, size = 0, base = 0;
    if (module_ != nullptr && entry<qelmem::QelMemMapPoolFn>("QelMemMapPool")(&user, &size, &base, 0))
      view_ = reinterpret_cast<std::byte*>(user);
  }
  ~PoolClient() {
    if (module_ != nullptr) plat::free_library(module_);
  }
  PoolClient(const PoolClient&) = delete;
  PoolClient& operator=(const PoolClient&) = delete;

  std::byte* view() const { return view_; }
  void* allocate(std::uint32_t size) {
    void* message = nullptr;
    std::uint64_t reference = 0;
    return entry<qelmem::QelMemAllocMsgFn>("QelMemAllocMsg")(size, &message, &reference) ? message : nullptr;
  }
  bool release(void* message) { return entry<qelmem::QelMemFreeMsgFn>("QelMemFreeMsg")(message) == 1; }

 private:
  template <typename Entry>
  Entry entry(const char* name) const {
    return reinterpret_cast<Entry>(plat::get_proc_address(module_, name));
  }

  plat::ModuleHandle module_;
  std::byte* view_ = nullptr;
};

// The lines of the machine log that tell of a rebuild of the pool.
std::size_t rebuilds_logged() {
  std::istringstream log(plat::support::read_machine_log());
  std::size_t count = 0;
  for (std::string line; std::getline(log, line);)
    count += line.find("message pool => ") != std::string::npos && line.find("rebuilt from its blocks") != std::string::npos;
  return count;
}

TEST(QelMemPoolDamage, ClientsKilledWhileTheyAllocateAndFreeLeaveThePoolWhole) {
  ScopedMachine machine;
  std::minstd_rand random(std::random_device{}());
  std::vector<std::unique_ptr<ClientProcess>> clients;
  for (const auto end = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < end;) {
    while (clients.size() < 3) {
      clients.push_back(std::make_unique<ClientProcess>());
      ASSERT_TRUE(clients.back()->ready());
      clients.back()->process.write_line("churn 60000");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
    const std::size_t victim = random() % clients.size();
    ASSERT_EQ(clients[victim]->process.wait(0ms), -1) << "a client ended by itself";
    clients[victim]->process.kill_hard();
    clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(victim));
  }
  for (auto& client : clients) {
    ASSERT_EQ(client->process.wait(0ms), -1) << "a client ended by itself";
    client->process.kill_hard();
  }

  ClientProcess fresh;
  ASSERT_TRUE(fresh.ready());
  EXPECT_EQ(fresh.ask("status"), "blocks 0");
  EXPECT_EQ(fresh.ask("fill " + std::to_string(kBlockMessage)), "filled " + std::to_string(kBlocksInPool));
  EXPECT_EQ(fresh.ask("fill " + std::to_string(kWholePoolMessage)), "filled 1");
  EXPECT_EQ(fresh.ask("status"), "blocks 0");
}

// A holder of the pool's lock killed in the middle of taking a block leaves
// a free list half written. This process holds two 2 MiB messages, with two
// free 2 MiB blocks on their list between and after them; the next process
// to map the pool finds the list as the killed holder left it.
TEST(QelMemPoolDamage, AFreeListAKilledHolderLeftHalfWrittenIsRebuiltByTheNextCaller) {
  constexpr unsigned kOrder = 21;
  constexpr std::uint32_t kHalfPool = (1u << kOrder) - pool::kBlockHeaderBytes;
  struct Row {
    const char* left;
    bool next_links_back;  // the first block's next still names it as its previous
  };
  ScopedMachine machine;
  PoolClient client;  // one pool for the process's life: each row leaves it whole
  ASSERT_NE(client.view(), nullptr);
  for (const Row row : {Row{"the list's head moved to the next block, whose link back is not yet cleared", true},
                        Row{"the first block unlinked whole, not yet split nor marked in use", false}}) {
    SCOPED_TRACE(row.left);
    const std::size_t rebuilds = rebuilds_logged();
    void* first = client.allocate(kHalfPool);
    void* second = client.allocate(kHalfPool);
    void* third = client.allocate(kHalfPool);
    ASSERT_TRUE(first && second && third);
    ASSERT_TRUE(client.release(second));

    pool::PoolHeader& header = pool::header(client.view());
    const std::uint64_t head = header.free_head[kOrder];
    ASSERT_NE(head, 0u);
    const std::uint64_t next = pool::block(client.view(), head).next_free;
    ASSERT_NE(next, 0u);
    header.free_head[kOrder] = next;
    if (!row.next_links_back) pool::prev_free(client.view(), next) = 0;

    ClientProcess fresh;
    ASSERT_TRUE(fresh.ready());
    // Everything but this process's two messages, and the log says why.
    EXPECT_EQ(fresh.ask("fill " + std::to_string(kBlockMessage)), "filled " + std::to_string(kBlocksInPool / 2));
    EXPECT_EQ(rebuilds_logged(), rebuilds + 1);
    EXPECT_TRUE(client.release(first));
    EXPECT_TRUE(client.release(third));
    EXPECT_EQ(fresh.ask("fill " + std::to_string(kWholePoolMessage)), "filled 1");
    EXPECT_EQ(fresh.ask("status"), "blocks 0");
  }
}

// Garbage written over the pool while a client allocates and frees, as
// another writer of the section could: the client lives, the pool is rebuilt
// and the log says so, and it is whole again for the client afterwards.
TEST(QelMemPoolDamage, AClientLivesThroughGarbageWrittenOverThePool) {
  struct Row {
    const char* what;
    std::size_t offset;
    std::size_t length;
  };
  ScopedMachine machine;
  PoolClient writer;  // one pool for the process's life: each row leaves it whole
  ASSERT_NE(writer.view(), nullptr);
  for (const Row row : {Row{"the header's free-list heads", 16, 192},
                        Row{"the arena's first 64 KiB", pool::kHeaderBytes, 64 * 1024}}) {
    SCOPED_TRACE(row.what);
    const std::size_t rebuilds = rebuilds_logged();
    ClientProcess client;
    ASSERT_TRUE(client.ready());
    client.process.write_line("churn-until-line");
    ASSERT_EQ(client.process.read_line(), "churning");
    for (int round = 0; round < 3; ++round) {
      std::this_thread::sleep_for(150ms);
      std::memset(writer.view() + row.offset, 0x41, row.length);
    }
    client.process.write_line("stop");
    const std::string churned = client.process.read_line(10s);
    ASSERT_EQ(churned.rfind("churned ", 0), 0u) << "the client died: " << client.process.wait(1s);
    EXPECT_NE(churned.rfind("churned 0 ", 0), 0u) << churned;
    EXPECT_EQ(client.ask("fill " + std::to_string(kBlockMessage)), "filled " + std::to_string(kBlocksInPool));
    EXPECT_GT(rebuilds_logged(), rebuilds);
    client.process.write_line("exit");
    EXPECT_EQ(client.process.wait(), 0);
  }
}

}  // namespace
