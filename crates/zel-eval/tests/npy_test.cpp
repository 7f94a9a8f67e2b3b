/*
 * Tests the .npy reader and writer against exact bytes, exact refusal messages and NumPy itself.
 * `npy_bytes`, `write_npy` and `parse_npy` are driven with byte strings built by
 * `file_with_header`, which frames a header dictionary in a version 1.0 prefix. `read_npy` takes a
 * path and the shape the caller wants, and that shape bounds how much it reads. The `NpyFiles`
 * fixture adds three things: a temporary directory, a Python interpreter with NumPy to check files
 * in both directions, and a FIFO fed by a writer thread. The FIFO lets reads of endless and
 * truncated streams be tested.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "eval_test_support.hpp"
#include "zel_codegen/eval/npy.hpp"
#include "zel_test_support/process.hpp"
#include "zel_test_support/temp_dir.hpp"

namespace zel_eval_tests {
namespace {

using zel_codegen::eval::npy_bytes;
using zel_codegen::eval::parse_npy;
using zel_codegen::eval::read_npy;
using zel_codegen::eval::write_npy;

// The dictionary the writer emits for a [2, 3] float tensor. Its 59 bytes plus the 10-byte prefix
// pad out to a header ending at byte 128.
const std::string dict_2x3 = "{'descr': '<f4', 'fortran_order': False, 'shape': (2, 3), }";

// A version 1.0 file around `header`, padded to 64 bytes as the writer pads.
std::string file_with_header(const std::string& header, const std::string& data) {
    // The padding makes prefix, dictionary, spaces and newline total a multiple of 64. For
    // dict_2x3, (10 + 59) % 64 = 5, so 58 spaces are added, then a newline: 10 + 59 + 58 + 1 =
    // 128. At a remainder of 63, no space is added and the newline alone completes the block.
    std::string padded = header;
    padded.append(63 - (10 + header.size()) % 64, ' ');
    padded += '\n';
    // The major version 1 is part of the literal. The minor version's zero byte is appended
    // separately because a literal with an embedded NUL would be cut off there by this
    // constructor.
    std::string bytes = "\x93NUMPY\x01";
    bytes += '\0';
    // The header length as two little-endian bytes, as version 1.0 stores it. Nothing here checks
    // that it fits in 16 bits.
    bytes += static_cast<char>(padded.size() & 0xff);
    bytes += static_cast<char>(padded.size() >> 8);
    return bytes + padded + data;
}

// The writer's first 128 bytes must equal the hand-built frame exactly, so any change to its
// padding or dictionary text fails here.
TEST(Npy, WritesVersionOneWithAnAlignedHeader) {
    const std::string bytes = npy_bytes(tensor({2, 3}, {1, 2, 3, 4, 5, 6}));
    // 10 bytes of prefix and 59 of dictionary, padded to 128.
    EXPECT_EQ(bytes.substr(0, 128), file_with_header(dict_2x3, ""));
    // Six float32 elements of 4 bytes each follow the header.
    ASSERT_EQ(bytes.size(), 128u + 6 * 4);
    // 1.0f is 0x3f800000, stored little-endian.
    EXPECT_EQ(bytes.substr(128, 4), std::string("\x00\x00\x80\x3f", 4));
}

// Every shape must survive both writing paths and a parse. This includes a scalar (no axes), an
// axis of extent 0 (no element bytes), and a header too long for version 1.0.
TEST(Npy, ReadsBackWhatItWrites) {
    // A shape of 30000 axes takes a header past 65535 bytes, written as version 2.0.
    const TensorShape long_header(std::vector<std::uint32_t>(30000, 1));
    for (const TensorShape& shape :
         {TensorShape{}, TensorShape{3}, TensorShape{2, 3}, TensorShape{2, 0, 3},
          TensorShape{1, 1, 1, 1, 1, 1, 1, 2}, long_header}) {
        const Tensor original = random_tensor(shape, 7);
        const std::string bytes = npy_bytes(original);
        // The stream writer must give byte for byte what `npy_bytes` gives.
        std::ostringstream streamed;
        write_npy(streamed, original);
        EXPECT_EQ(streamed.str(), bytes);
        // Byte 6 is the major version: 2 only where the header outgrew version 1.0.
        EXPECT_EQ(bytes[6], shape == long_header ? 2 : 1);
        const auto parsed = parse_npy(bytes);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(parsed->shape(), shape);
        EXPECT_EQ(values_of(*parsed), values_of(original));
    }
}

// The parser must accept valid headers that this writer would never produce.
TEST(Npy, ReadsHeadersWrittenOtherwise) {
    // Keys in another order, double quotes, no trailing comma, a one-axis tuple, version 2.0.
    const std::string data("\x00\x00\x80\x3f\x00\x00\x00\x40", 8);
    const auto reordered =
        parse_npy(file_with_header("{\"shape\": (2,), 'fortran_order':False,'descr':'<f4'}", data));
    ASSERT_TRUE(reordered.has_value()) << reordered.error();
    EXPECT_EQ(to_string(*reordered), "Tensor([2], [1, 2])");

    // This header is not padded to 64 bytes, so the reader must not require the alignment the
    // writer keeps.
    const std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (2,)}\n";
    for (const char major : {'\x02', '\x03'}) {
        std::string bytes = "\x93NUMPY";
        bytes += major;
        bytes += '\0';
        // Versions 2.0 and 3.0 store the length in four little-endian bytes. Here that is one byte
        // of length then three zeros, which only works while the header is under 256 bytes.
        bytes += static_cast<char>(header.size());
        bytes += std::string(3, '\0') + header + data;
        const auto parsed = parse_npy(bytes);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(to_string(*parsed), "Tensor([2], [1, 2])");
    }
}

// Each case pairs malformed bytes with the exact message expected.
TEST(Npy, RefusesWhatItCannotRead) {
    const std::string six_floats(24, '\0');
    struct Case {
        std::string bytes;
        std::string error;
    };
    // The `std::string(pointer, length)` forms keep embedded NULs. Several cases cut the file
    // short: 9 bytes when version 1.0 needs a 10-byte prefix, 11 when version 2.0 needs 12, and a
    // declared 64-byte header with only 8 bytes after it. The 1.216 case shows the minor version
    // is checked too. The last case declares 10^9 × 1000 floats, 4 × 10^12 bytes, and must be
    // refused by comparing sizes.
    const Case cases[] = {
        {"PK\x03\x04 not an array", "not a .npy file: it does not start with \\x93NUMPY"},
        {"\x93NUM", "not a .npy file: it does not start with \\x93NUMPY"},
        {std::string("\x93NUMPY\x04\x00\x00\x00", 10),
         "version 4.0 of the .npy format is not read; only 1.0, 2.0 and 3.0 are"},
        {std::string("\x93NUMPY\x01\xd8\x00\x00", 10),
         "version 1.216 of the .npy format is not read; only 1.0, 2.0 and 3.0 are"},
        {std::string("\x93NUMPY\x00\x00\x00\x00", 10),
         "version 0.0 of the .npy format is not read; only 1.0, 2.0 and 3.0 are"},
        {std::string("\x93NUMPY\x01\x00\x40", 9), "the file ends inside its header"},
        {std::string("\x93NUMPY\x02\x00\x40\x00\x00", 11), "the file ends inside its header"},
        {std::string("\x93NUMPY\x01\x00\x40\x00{'descr'", 18), "the file ends inside its header"},
        {file_with_header("['descr']", ""), "the header does not start with '{'"},
        {file_with_header("{'descr' '<f4'}", ""),
         "the header has an entry that is not 'key': value"},
        {file_with_header("{'descr': 4}", ""), "the header has a 'descr' that is not a string"},
        {file_with_header("{'fortran_order': 0}", ""),
         "the header has a 'fortran_order' that is not True or False"},
        {file_with_header("{'shape': [2, 3]}", ""),
         "the header has a 'shape' that is not a tuple of extents"},
        {file_with_header("{'shape': (2, -3)}", ""),
         "the header has a 'shape' that is not a tuple of extents"},
        {file_with_header("{'order': 'C'}", ""), "the header has an unknown key 'order'"},
        {file_with_header("{'descr': '<f4' 'shape': ()}", ""),
         "the header has entries not separated by ','"},
        {file_with_header("{'descr': '<f4'} x", ""), "the header has text after its closing '}'"},
        {file_with_header("{'descr': '<f4', 'shape': ()}", ""),
         "the header lacks one of 'descr', 'fortran_order' and 'shape'"},
        {file_with_header("{'descr': '<f8', 'fortran_order': False, 'shape': (3,)}", six_floats),
         "the elements are '<f8'; only little-endian float32 ('<f4') is read"},
        {file_with_header("{'descr': '>f4', 'fortran_order': False, 'shape': (2, 3)}", six_floats),
         "the elements are '>f4'; only little-endian float32 ('<f4') is read"},
        {file_with_header("{'descr': '<f4', 'fortran_order': True, 'shape': (2, 3)}", six_floats),
         "the elements are in Fortran order; only C order is read"},
        {file_with_header("{'descr': '<f4', 'fortran_order': False, 'shape': (4294967296,)}", ""),
         "an extent of 4294967296 exceeds the largest a shape holds, 4294967295"},
        {file_with_header(dict_2x3, six_floats.substr(1)),
         "the file holds 23 bytes of elements; its shape (2, 3) needs 24"},
        {file_with_header(dict_2x3, six_floats + "x"),
         "the file holds 25 bytes of elements; its shape (2, 3) needs 24"},
        // A header that declares more than the file holds takes no memory for it.
        {std::string("\x93NUMPY\x02\x00\xff\xff\xff\xff{}", 14), "the file ends inside its header"},
        {file_with_header("{'descr': '<f4', 'fortran_order': False, 'shape': (1000000000, 1000)}",
                          six_floats),
         "the file holds 24 bytes of elements; its shape (1000000000, 1000) needs 4000000000000"},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_npy(c.bytes);
        // Passing the expected message makes a failed case name itself.
        ASSERT_FALSE(parsed.has_value()) << c.error;
        EXPECT_EQ(parsed.error(), c.error);
    }  // A shape whose elements no memory could hold, refused as the evaluator refuses it.
    // (2^32 - 1)^3 elements do not fit in 64 bits, so a wrapped product could look like a small
    // count. Only the refusal is checked, not its wording.
    EXPECT_FALSE(parse_npy(file_with_header("{'descr': '<f4', 'fortran_order': False, "
                                            "'shape': (4294967295, 4294967295, 4294967295)}",
                                            six_floats))
                     .has_value());
}

// Each test gets its own temporary directory, removed with the fixture.
class NpyFiles : public testing::Test {
  protected:
    // Runs the build's Python with NumPy on `script`: what it prints, or how it failed. The build
    // is configured only where that Python imports NumPy, so a failed import fails the test.
    std::string python(const std::string& script) {
        // `ZEL_PYTHON3` comes from the build. Every script starts by importing NumPy.
        const auto result =
            zel_test_support::run_program(ZEL_PYTHON3, {"-c", "import numpy\n" + script});
        // A successful `numpy.save` prints nothing, so an empty string means success. A failure
        // returns status and stderr, so a mismatched expectation shows the reason.
        return result.status == 0 ? result.out
                                  : "status " + std::to_string(result.status) + ": " + result.err;
    }

    // Writes `bytes` under the temporary directory and returns the full path for `read_npy`.
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        return temporary.write(name, bytes);
    }

    // Reads `path` as a FIFO that a thread of its own fills with `bytes`, followed by zeros
    // without end when `endless`, until the reader goes away.
    zel_codegen::Expected<Tensor, std::string> read_through_fifo(const std::string& bytes,
                                                                 bool endless,
                                                                 const TensorShape& wanted) {
        // A test may call this more than once, and `mkfifo` fails on an existing path, so any
        // earlier FIFO is removed first.
        const std::filesystem::path fifo = directory / "fifo";
        std::filesystem::remove(fifo);
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // The thread captures by reference, so it is joined before this function returns and
        // before `bytes` and `fifo` go out of scope.
        std::thread writer([&] {
            // A write after the reader is gone then fails with EPIPE, instead of ending the tests.
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            // Opening a FIFO for writing blocks until a reader opens it, so the writer waits for
            // `read_npy`.
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            bool open =
                ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
            const std::string zeros(1 << 12, '\0');
            // After the file's bytes, 4096-byte blocks of zeros continue until a write fails. That
            // happens only once the reader has closed its end.
            while (endless && open) {
                open = ::write(fd, zeros.data(), zeros.size()) > 0;
            }
            ::close(fd);
        });
        // `read_npy` must close the FIFO before returning, or the endless writer never stops and
        // the join hangs.
        auto read = read_npy(fifo, wanted);
        writer.join();
        return read;
    }

    zel_test_support::TempDir temporary;
    const std::filesystem::path& directory = temporary.path();
};

// NumPy must load what `write_npy` writes. Here 1e-20f prints as the double nearest that float32,
// and a shape of no axes loads as a 0-d array.
TEST_F(NpyFiles, NumPyReadsTheFilesWritten) {
    const std::filesystem::path file = directory / "written.npy";
    ASSERT_TRUE(write_npy(file, tensor({2, 3}, {1, 2.5f, -3, 4, 5, 1e-20f})).has_value());
    EXPECT_EQ(
        python("a = numpy.load('" + file.string() + "')\nprint(a.dtype, a.shape, a.tolist())"),
        "float32 (2, 3) [[1.0, 2.5, -3.0], [4.0, 5.0, 9.999999682655225e-21]]\n");
    const std::filesystem::path scalar = directory / "scalar.npy";
    ASSERT_TRUE(write_npy(scalar, tensor({}, {7})).has_value());
    EXPECT_EQ(
        python("a = numpy.load('" + scalar.string() + "')\nprint(a.dtype, a.shape, a.tolist())"),
        "float32 () 7.0\n");
}

// `arange(6, dtype='<f4') / 4` stays float32, so the file holds '<f4' elements.
TEST_F(NpyFiles, ReadsTheFilesNumPyWrites) {
    const std::filesystem::path file = directory / "numpy.npy";
    ASSERT_EQ(python("numpy.save('" + file.string() +
                     "', numpy.arange(6, dtype='<f4').reshape(2, 1, 3) / 4)"),
              "");
    const auto read = read_npy(file, {2, 1, 3});
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(to_string(*read), "Tensor([2, 1, 3], [[[0, 0.25, 0.5]], [[0.75, 1, 1.25]]])");

    const std::filesystem::path doubles = directory / "doubles.npy";
    // NumPy's default zeros are float64, giving the '<f8' descriptor the reader refuses.
    ASSERT_EQ(python("numpy.save('" + doubles.string() + "', numpy.zeros(3))"), "");
    const auto refused = read_npy(doubles, {3});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              "the elements are '<f8'; only little-endian float32 ('<f4') is read");
}

// A pipe is read as a file is, to its end: a file that only ends when the reader stops is refused.
TEST_F(NpyFiles, ReadsAFifoToItsEnd) {
    // The whole file goes through the FIFO intact and parses like a regular file.
    const std::string whole = npy_bytes(tensor({2, 3}, {1, 2, 3, 4, 5, 6}));
    const auto read = read_through_fifo(whole, false, {2, 3});
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(to_string(*read), "Tensor([2, 3], [[1, 2, 3], [4, 5, 6]])");

    // An endless stream is refused as soon as it yields one byte past the 24 needed, hence "more
    // than 24" rather than a count.
    const auto endless = read_through_fifo(whole, true, {2, 3});
    ASSERT_FALSE(endless.has_value());
    EXPECT_EQ(endless.error(),
              "the file holds more than 24 bytes of elements; its shape (2, 3) needs 24");
    // One byte short: the stream's end gives an exact count of 23.
    const auto short_read = read_through_fifo(whole.substr(0, whole.size() - 1), false, {2, 3});
    ASSERT_FALSE(short_read.has_value());
    EXPECT_EQ(short_read.error(), "the file holds 23 bytes of elements; its shape (2, 3) needs 24");
}

// What the caller wants bounds what is read: nothing past a header for its shape, no elements of
// another shape. Each file here would take gigabytes if it were read as it declares.
TEST_F(NpyFiles, ReadsNoMoreThanTheWantedShapeNeeds) {
    // A version 2.0 prefix declaring a 4294967295-byte header. The wanted shape (2, 3) caps any
    // header at 65600 bytes, so the length alone is enough to refuse.
    std::string endless_header = "\x93NUMPY\x02";
    endless_header += std::string("\0\xff\xff\xff\xff", 5) + "{'descr': ";
    const auto long_header = read_through_fifo(endless_header, true, {2, 3});
    ASSERT_FALSE(long_header.has_value());
    EXPECT_EQ(long_header.error(),
              "the header is 4294967295 bytes long; one for the shape wanted, (2, 3), takes at "
              "most 65600");

    // The header declares 10^12 elements. The mismatch with the wanted shape is found from the
    // header, before any element is read.
    const std::string huge = file_with_header(
        "{'descr': '<f4', 'fortran_order': False, 'shape': (1000000, 1000000)}", "");
    const auto other_shape = read_through_fifo(huge, true, {2, 3});
    ASSERT_FALSE(other_shape.has_value());
    EXPECT_EQ(other_shape.error(),
              "the file holds shape (1000000, 1000000), not the shape wanted, (2, 3)");

    // A file's size is known before its elements are read.
    const std::string whole = npy_bytes(tensor({2, 3}, {1, 2, 3, 4, 5, 6}));
    // For a regular file the size is known up front, so the extra byte gives an exact count of 25,
    // unlike the FIFO's "more than 24".
    const auto longer = read_npy(write("longer.npy", whole + "x"), {2, 3});
    ASSERT_FALSE(longer.has_value());
    EXPECT_EQ(longer.error(), "the file holds 25 bytes of elements; its shape (2, 3) needs 24");
}

TEST_F(NpyFiles, SaysWhyAFileCannotBeReadOrWritten) {
    const std::filesystem::path missing = directory / "missing.npy";
    // A missing path fails at opening, with ENOENT.
    const auto read = read_npy(missing, {1});
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), std::string("cannot open: ") + std::strerror(ENOENT));
    // A directory opens but fails on reading, with EISDIR, hence "cannot read" rather than "cannot
    // open".
    const auto read_directory = read_npy(directory, {1});
    ASSERT_FALSE(read_directory.has_value());
    EXPECT_EQ(read_directory.error(), std::string("cannot read: ") + std::strerror(EISDIR));

    // A missing parent directory fails to open for writing, with ENOENT.
    const auto written = write_npy(directory / "no-such-directory" / "out.npy", tensor({1}, {1}));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), std::string("cannot write: ") + std::strerror(ENOENT));
    // A directory cannot be opened for writing, giving EISDIR.
    const auto written_directory = write_npy(directory, tensor({1}, {1}));
    ASSERT_FALSE(written_directory.has_value());
    EXPECT_EQ(written_directory.error(), std::string("cannot write: ") + std::strerror(EISDIR));
}

}  // namespace
}  // namespace zel_eval_tests
