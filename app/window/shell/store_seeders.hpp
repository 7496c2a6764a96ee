#pragma once
// The demo and screenshot data the program's factory writes into a new store.

#include "app/model/start/factory.hpp"

namespace kestovar {

StoreSeeders windowStoreSeeders();

}  // namespace kestovar
