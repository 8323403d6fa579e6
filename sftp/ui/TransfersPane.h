#pragma once

#include "app/SidebarPane.h"
#include "sftp/transfer/TransferQueue.h"

#include <memory>
#include <string>
#include <vector>

namespace ovrin {

// The sidebar's list of every transfer of every tab, with live progress, Cancel, Retry and "Clear Completed". The
// tree is rebuilt only when a job appears, goes or changes state; progress repaints from `rows`, which update
// refreshes every frame, so moving bytes cost no rebuild and painting never waits on the queue's lock.
class TransfersPane final : public SidebarPane {
public:
    // The queue outlives the pane.
    explicit TransfersPane(TransferQueue* queue);
    ~TransfersPane() override;

    std::string title() override;
    std::unique_ptr<lumo::Widget> buildContent(lumo::Context& context) override;
    void update(lumo::Context& context) override;
    bool takeDirty() override;
    void onActivated() override;

    const std::vector<TransferQueue::JobInfo>& rows() const { return rows_; }

private:
    void refresh();
    void addJobCard(lumo::Widget& list, const TransferQueue::JobInfo& row);

    TransferQueue* queue_;
    std::vector<TransferQueue::JobInfo> rows_;
    std::string signature_;
    bool dirty_ = true;
};

// What changes the pane's structure: the count, then "|id:state:attempts" per row ("2|xfer-1:1:0|xfer-2:0:0").
// Progress is left out on purpose.
std::string transfersSignature(const std::vector<TransferQueue::JobInfo>& rows);
// The last part of the path that names the job's file on this side: the remote one for a download, the local
// one for an upload; either separator counts.
std::string transferFileName(const TransferQueue::JobInfo& row);

} // namespace ovrin
