// A progress bar on standard error for long file operations: drawn only when standard error is a
// terminal and the work is large, judged by how far the output file has grown.
#ifndef SKF_TOOL_PROGRESS_H
#define SKF_TOOL_PROGRESS_H

#include <cstdint>
#include <functional>
#include <string>

namespace skftool {

// Runs `work` (on another thread when a bar is drawn) and returns its result.
int RunWithProgress(const std::function<int()>& work, const std::string& output_path, std::uint64_t expected_size,
                    const std::string& label);

}  // namespace skftool

#endif  // SKF_TOOL_PROGRESS_H
