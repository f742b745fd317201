/*
 * Runs the bridge service and exits with the status that run_service() returns.
 */
#include "bridge/service.h"

int main() {
  return korvane::bridge::run_service();
}
