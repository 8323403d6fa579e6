// The running program against a real swarm reached over SSH: the fixture's sshd runs plain sessions whose docker
// commands reach the shared test swarm's manager daemon. Skips with the swarm's reason where it cannot start.
#pragma once

#include "connections/ConnectionDb.h"
#include "tests/support/DockerSwarm.h"
#include "tests/support/ProgramSshdTest.h"

#include <gtest/gtest.h>

#include <string>

namespace ovrin::test {

class ProgramSwarmTest : public ProgramSshdTest {
protected:
    explicit ProgramSwarmTest(const std::string& prefix) : ProgramSshdTest(prefix) {}

    void SetUp() override {
        std::string skipReason, error;
        swarm = DockerSwarm::shared(skipReason, error);
        if (!skipReason.empty()) GTEST_SKIP() << skipReason;
        ASSERT_NE(swarm, nullptr) << "the test swarm did not start: " << error;
        ProgramSshdTest::SetUp();
    }

    SshdServer::Options options() const override {
        SshdServer::Options o;
        o.extraConfig = kPlainShellConfig;
        o.sessionEnv.push_back("DOCKER_HOST=" + swarm->dockerHost());
        return o;
    }

    // A saved connection to the manager and a cluster on it with changes allowed; returns the cluster's id.
    std::string seedCluster() {
        const int profileId = addProfile("swarm-manager");
        ConnectionDb db((program.config() / "connections.db").string());
        SwarmClusterDef cluster;
        cluster.name = "shop-cluster";
        cluster.allowControl = true;
        cluster.dockerCommand = DockerSwarm::kDocker;
        cluster.managerProfileIds = {profileId};
        return "cluster-" + std::to_string(db.createSwarmCluster(cluster));
    }

    DockerSwarm* swarm = nullptr;
};

} // namespace ovrin::test
