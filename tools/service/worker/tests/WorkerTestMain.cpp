#include "WorkerFixture.h"

#include <string>

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "worker") {
        return ruvposd::workerMain();
    }
    if (command == "service" && argc > 2) {
        return serviceMain(argv[2]);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
