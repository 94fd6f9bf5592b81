#pragma once
// What of a text reaches the shaper. Shaping time grows faster than linearly with the
// length of a grapheme cluster (a letter with thousands of combining marks took seconds),
// and a widget is drawn from whatever its content state holds, so every text is bounded
// here, before Pango sees it:
//  - at most kMaximumClusters user-perceived characters (grapheme clusters); a text cut
//    here ends in an ellipsis;
//  - in each cluster, at most kMaximumMarksPerCluster combining marks (general category
//    M) and at most kMaximumScalarsPerCluster scalars in all; the rest of the cluster is
//    dropped;
//  - control characters (category Cc, NUL included) become spaces, so none can end or
//    break a text early; in a text of one paragraph, line and paragraph separators do too.
// It does not judge the text's direction: the shaper does, with its own Unicode data.
#include <cstddef>
#include <string>
#include <string_view>

namespace mox {

struct TextForShaping {
  static constexpr size_t kMaximumClusters = 400;
  static constexpr size_t kMaximumMarksPerCluster = 8;
  static constexpr size_t kMaximumScalarsPerCluster = 32;

  std::string utf8;
  bool cut = false;          // clusters, marks or scalars were dropped

  // `text` is UTF-8 (ill-formed sequences are replaced). With `oneParagraph`, line breaks
  // become spaces: a line limit counts lines per paragraph, so it holds only for one.
  static TextForShaping from(std::string_view text, bool oneParagraph);
};

}  // namespace mox
