#pragma once
// A Beast body for the machine's answers that keeps what arrives as a chain of
// pieces. A string grown as data comes in doubles its capacity and copies
// itself at every step: an answer without a length that runs up to the 64 MiB
// cap briefly held about twice the cap (125 MiB measured). Pieces are never
// moved, and joining frees each one once it is copied, so an answer costs
// about its own size plus one piece.
//
// With a share of an AnswerBudget, every piece is taken from the budget
// before it is made (a stated length at once); a piece the budget can't give
// ends the answer with no_buffer_space, and `refused` says why.
#include "machine/http/answer_budget.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

struct PieceBody {
    struct value_type {
        std::deque<std::string> pieces;
        std::size_t size = 0;
        std::shared_ptr<AnswerShare> share;  // null: no bound beyond the parser's body limit
        bool refused = false;               // the budget had no room for the next piece

        // The whole body as one string; the pieces are used up.
        std::string join() {
            if (pieces.size() == 1) return std::move(pieces.front());
            std::string out;
            out.reserve(size);
            while (!pieces.empty()) {
                out += pieces.front();
                pieces.pop_front();
            }
            return out;
        }
    };

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
            ec = {};
            // A stated length, already held against the parser's limit, fits one piece: the usual case costs
            // no more than a plain string.
            if (length && *length > 0) {
                if (!take(static_cast<std::size_t>(*length), ec)) return;
                body_.pieces.emplace_back();
                body_.pieces.back().reserve(static_cast<std::size_t>(*length));
            }
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
            ec = {};
            std::size_t taken = 0;
            for (auto b : boost::beast::buffers_range_ref(buffers)) {
                auto* data = static_cast<const char*>(b.data());
                std::size_t left = b.size();
                while (left > 0) {
                    if (body_.pieces.empty() || body_.pieces.back().size() == body_.pieces.back().capacity()) {
                        const std::size_t piece = std::clamp(body_.size, min_piece, max_piece);
                        if (!take(piece, ec)) return taken;
                        body_.pieces.emplace_back();
                        body_.pieces.back().reserve(piece);
                    }
                    auto& last = body_.pieces.back();
                    const std::size_t n = std::min(left, last.capacity() - last.size());
                    last.append(data, n);
                    data += n;
                    left -= n;
                    body_.size += n;
                    taken += n;
                }
            }
            return taken;
        }

        void finish(boost::beast::error_code& ec) { ec = {}; }

    private:
        bool take(std::size_t bytes, boost::beast::error_code& ec) {
            if (!body_.share || body_.share->grow(bytes)) return true;
            body_.refused = true;
            ec = boost::asio::error::no_buffer_space;
            return false;
        }

        static constexpr std::size_t min_piece = 4 * 1024;
        static constexpr std::size_t max_piece = 1024 * 1024;
        value_type& body_;
    };
};
