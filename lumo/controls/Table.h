#pragma once

#include "lumo/controls/VirtualList.h"

#include <string>
#include <vector>

namespace lumo {

// Rows of text cells under titled columns with widths proportional to weights; header clicks sort by a column
// (numbers numerically, other text byte-wise) and, when resizable, column boundaries can be dragged.
class Table : public VirtualList {
public:
    struct Column {
        std::string title;
        float weight = 1;
    };

    ~Table() override;

    std::vector<Column> columns;
    // A row may have fewer cells than there are columns; missing cells read as empty.
    std::vector<std::vector<std::string>> rows;
    float scale = 1.3f;
    int sortColumn = -1;
    bool sortAscending = true;
    bool resizable = false;
    float minColumnWidth = 44;
    int dragColumn = -1;
    float dragStartX = 0;
    float dragStartLeft = 0, dragStartRight = 0;
    // Display position -> index into rows.
    std::vector<int> order;

    bool onMouseDown(float x, float y, int button, bool shift, bool ctrl) override;
    bool onMouseUp(float x, float y, int button) override;
    void onMouseDrag(float x, float y) override;
    int cursorAt(float x, float y) override;
    int rowCount() override;
    void paintRow(Renderer& r, const Theme& theme, int index, const Rect& row, bool selected, bool flag) override;
    float headerHeight() override;
    void paintHeader(Renderer& r, const Theme& theme, const Rect& header) override;
    void onHeaderClick(float localX) override;

    int columnBoundaryAt(float localX, float tolerance);
    void sort();
    static bool cellLess(const std::string& a, const std::string& b);
    // Column widths for a total width: weight / sum of weights (1 when the sum is not positive).
    std::vector<float> columnWidths(float total) const;

private:
    const std::string& cell(int row, int column) const;
};

} // namespace lumo
