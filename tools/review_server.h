// The review's web application: the embedded page and the JSON API over a
// ReviewProject, on 127.0.0.1 only, behind a per-run token (docs/review.md).
// Entry points in data-flow order: ReviewServer (routes), bind, url,
// listen (blocks), stop.
#ifndef REGION_ANALYZE_REVIEW_SERVER_H
#define REGION_ANALYZE_REVIEW_SERVER_H

#include <memory>
#include <string>

#include "review_project.h"

namespace httplib {
class Server;
}

namespace ra_tool {

// 32 hex digits from /dev/urandom. Throws std::runtime_error.
std::string randomToken();
// Equal strings, in time that does not depend on where they differ.
bool sameSecret(const std::string& a, const std::string& b);

class ReviewServer {
public:
    ReviewServer(ReviewProject& project, std::string token);
    ~ReviewServer();
    ReviewServer(const ReviewServer&) = delete;
    ReviewServer& operator=(const ReviewServer&) = delete;

    // port 0: a free one. Returns the port, or -1 when it cannot be bound.
    int bind(int port);
    std::string url() const;
    const std::string& token() const { return token_; }
    bool listen();  // until stop()
    void stop();

private:
    ReviewProject& project_;
    std::string token_;
    int port_ = -1;
    std::unique_ptr<httplib::Server> http_;

    void routes();
};

}  // namespace ra_tool

#endif
