#pragma once

#include "platform/Component.h"

namespace pallador {

class TIdBaseComponent : public TComponent {
 public:
  using TComponent::TComponent;
};

// A socket component keeps the socket stack alive while it exists.
class TIdComponent : public TIdBaseComponent {
 public:
  explicit TIdComponent(TComponent* Owner = nullptr);
  ~TIdComponent() override;
  TIdComponent(const TIdComponent&) = delete;
  TIdComponent& operator=(const TIdComponent&) = delete;
};

}  // namespace pallador
