// The bytes a terminal receives, cut into what it acts on: text, controls,
// escape sequences, control sequences (CSI) and operating system commands
// (OSC).  No input or output and no meaning: the screen model draws what it
// is told, the art check judges it, each from the same events.
//
// The grammar is ECMA-48's, and where a sequence is broken off the parser
// goes on as terminals do: a control inside a sequence acts at once and the
// sequence goes on, ESC starts a new one, and any other byte that cannot be
// part of it (DEL, a byte from 128) abandons it and is dropped.
//
// Events go to a handler given to each feed, with these members:
//   text(byte)       a byte to show: 0x20-0x7E and 0x80-0xFF, outside sequences
//   control(byte)    a C0 control other than ESC, or DEL (outside sequences only)
//   escape(seq)      ESC, intermediates 0x20-0x2F, a final byte 0x30-0x7E
//   csi(seq)         ESC [, parameters 0x30-0x3F, intermediates, a final 0x40-0x7E
//   osc(data)        ESC ], its data, ended by BEL or ESC backslash
//   broken(byte)     `byte` cannot go on in the sequence read so far
//                    (sequence()); the parser then goes on as above
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lightbar::screenmodel {

// An escape or control sequence as it came.
struct OutputSequence {
    std::string_view bytes;          // the whole of it, from ESC to its final byte
    std::string_view parameters;     // of a CSI: its bytes 0x30-0x3F before any intermediate
    std::string_view intermediates;  // from its first byte 0x20-0x2F to the final byte
    char final_byte = 0;
    bool in_order = true;            // no parameter byte came after an intermediate
};

class OutputParser {
public:
    template <class Handler>
    void feed(std::string_view bytes, Handler& handler)
    {
        for (char c : bytes)
            feed(static_cast<unsigned char>(c), handler);
    }

    template <class Handler>
    void feed(unsigned char byte, Handler& handler)
    {
        switch (state_) {
        case State::ground:
            if (byte == ESC)
                start_sequence();
            else if (byte < 0x20 || byte == 0x7F)
                handler.control(byte);
            else
                handler.text(byte);
            return;
        case State::escape:
            escape_byte(byte, handler);
            return;
        case State::csi:
            csi_byte(byte, handler);
            return;
        case State::osc:
            if (byte == BEL) {
                end_osc(handler);
            } else if (byte == ESC) {
                state_ = State::osc_escape;
            } else {
                sequence_ += static_cast<char>(byte);
            }
            return;
        case State::osc_escape:
            // ESC \ ends the command; an ESC before anything else ends it
            // too, and starts an escape sequence of its own.
            end_osc(handler);
            if (byte == '\\')
                return;
            start_sequence();
            if (byte != ESC)
                escape_byte(byte, handler);
            return;
        }
    }

    // Inside a sequence (or a command) whose end has not come yet.
    bool in_sequence() const { return state_ != State::ground; }
    // Its bytes so far, from ESC.
    std::string_view sequence() const { return sequence_; }

private:
    static constexpr unsigned char ESC = 0x1B;
    static constexpr unsigned char BEL = 0x07;

    enum class State { ground, escape, csi, osc, osc_escape };

    void start_sequence()
    {
        state_ = State::escape;
        sequence_.assign(1, static_cast<char>(ESC));
        intermediates_at_ = 0;
        in_order_ = true;
    }

    // The bytes of a sequence are ESC, "[" for a CSI, its parameters, its
    // intermediates from intermediates_at_, then the final byte.
    OutputSequence finished(unsigned char final_byte, size_t parameters_at)
    {
        state_ = State::ground;
        size_t end = sequence_.size();
        size_t intermediates_at = intermediates_at_ ? intermediates_at_ : end;
        sequence_ += static_cast<char>(final_byte);
        std::string_view bytes = sequence_;
        return {bytes, bytes.substr(parameters_at, intermediates_at - parameters_at),
                bytes.substr(intermediates_at, end - intermediates_at), static_cast<char>(final_byte), in_order_};
    }

    void intermediate(unsigned char byte)
    {
        if (intermediates_at_ == 0)
            intermediates_at_ = sequence_.size();
        sequence_ += static_cast<char>(byte);
    }

    template <class Handler>
    void escape_byte(unsigned char byte, Handler& handler)
    {
        if (byte >= 0x20 && byte <= 0x2F) {
            intermediate(byte);
        } else if (byte == '[' && intermediates_at_ == 0) {
            sequence_ += static_cast<char>(byte);
            state_ = State::csi;
        } else if (byte == ']' && intermediates_at_ == 0) {
            sequence_ += static_cast<char>(byte);
            state_ = State::osc;
        } else if (byte >= 0x30 && byte <= 0x7E) {
            handler.escape(finished(byte, 1));
        } else {
            handler.broken(byte);
            state_ = State::ground;
            if (byte < 0x20 && byte != ESC)
                handler.control(byte);
        }
    }

    template <class Handler>
    void csi_byte(unsigned char byte, Handler& handler)
    {
        if (byte >= 0x30 && byte <= 0x3F) {
            if (intermediates_at_ != 0 && in_order_) {
                handler.broken(byte);
                in_order_ = false;
            }
            sequence_ += static_cast<char>(byte);
        } else if (byte >= 0x20 && byte <= 0x2F) {
            intermediate(byte);
        } else if (byte >= 0x40 && byte <= 0x7E) {
            handler.csi(finished(byte, 2));
        } else {
            handler.broken(byte);
            if (byte == ESC) {
                start_sequence();
            } else if (byte < 0x20) {
                handler.control(byte);
            } else {
                state_ = State::ground;
            }
        }
    }

    template <class Handler>
    void end_osc(Handler& handler)
    {
        state_ = State::ground;
        handler.osc(std::string_view(sequence_).substr(2));
    }

    State state_ = State::ground;
    std::string sequence_;
    size_t intermediates_at_ = 0;  // where the first intermediate is in sequence_; 0 for none
    bool in_order_ = true;
};

}  // namespace lightbar::screenmodel
