// The cost of turning a browser's request into a ClientRequest and a local file, the work
// every request does before a byte of the answer is sent.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "httpd/client/PathResolver.h"
#include "httpd/RequestFraming.h"
#include "httpd/client/RequestParser.h"

namespace {

using namespace orbiscope;

const std::string kBrowserRequest =
    "GET /cam/pictures/today%20morning/frame.jpg?w=320&h=240 HTTP/1.1\r\n"
    "Host: 192.168.0.7\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/115.0\r\n"
    "Accept: image/avif,image/webp,*/*\r\n"
    "Accept-Language: en-GB,en;q=0.5\r\n"
    "Accept-Encoding: gzip, deflate\r\n"
    "Connection: keep-alive\r\n"
    "Referer: http://192.168.0.7/index.html\r\n"
    "Authorization: Basic dXNlcjpwYXNzd29yZA==\r\n"
    "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
    "\r\n";

void FrameAndParse(benchmark::State& state) {
  RequestAssembler assembler;
  for (auto _ : state) {
    assembler.Feed(kBrowserRequest);
    ClientRequest request;
    request.raw = assembler.TakeRequest();
    bool ok = ParseHead(request, ParsePolicy{});
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBrowserRequest.size()));
}
BENCHMARK(FrameAndParse);

void Resolve(benchmark::State& state) {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "orbiscope-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  fs::path root = tmpl;
  fs::create_directories(root / "cam" / "pictures" / "today morning");
  std::ofstream(root / "cam" / "pictures" / "today morning" / "frame.jpg") << "x";
  std::vector<std::unique_ptr<CHttpDirectory>> dirs;
  for (const char* alias : {"/", "/cam"}) {
    auto d = std::make_unique<CHttpDirectory>();
    d->SetAlias(alias);
    d->SetDirectory(alias[1] == 0 ? root.string() : (root / "cam").string());
    dirs.push_back(std::move(d));
  }
  for (auto _ : state) {
    std::optional<ResolvedPath> resolved =
        ResolvePath(dirs, "/cam/pictures/today morning/frame.jpg");
    benchmark::DoNotOptimize(resolved);
  }
  fs::remove_all(root);
}
BENCHMARK(Resolve);

}  // namespace

BENCHMARK_MAIN();
