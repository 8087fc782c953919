#pragma once

// The controller's end of the line: the master side of a pseudo-terminal.
// The slave side is put in raw mode and kept open here, so that the tool can
// close and open it again without the line going away; a symbolic link to it
// is where the tool looks for its port.

#include <string>

namespace kvr::sim {

class PtyPort {
  public:
    PtyPort() = default;
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;
    ~PtyPort() { close(); }

    // Opens a new pseudo-terminal and points the link (when not empty) at its
    // slave. An existing link is replaced; any other file at that path is
    // left alone and refused. Throws std::runtime_error.
    void open(const std::string& link);
    // Closes both ends and removes the link, if it still points at our slave.
    void close();

    bool isOpen() const { return master_ >= 0; }
    int master() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }

  private:
    void makeLink(const std::string& link);

    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    std::string link_;
};

} // namespace kvr::sim
