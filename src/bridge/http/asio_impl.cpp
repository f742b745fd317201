// The compiled part of Asio, once for the whole service: the files that use Asio include only
// its declarations.
#include <boost/asio/impl/src.hpp>
