#include "app/screens/attempt.h"

namespace quorvel::app {

std::string describeFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "No se pudo completar la solicitud.";
  }
}

}  // namespace quorvel::app
