# A user whose password never lands in the state file (Terraform 1.11 or
# later; older releases and OpenTofu 1.7 refuse `password_wo` at validate).
#
#   export NIMBO_API_KEY=...
#   export TF_VAR_ops_password='a long passphrase'
#   terraform init
#   terraform apply
#
# `password_wo` is a write-only argument: Terraform hands it to the provider
# during plan and apply and stores it neither in the plan nor in state. An
# ephemeral variable keeps it out of both as well. Raise
# `ops_password_version` to send a new password: a changed `password_wo`
# alone plans nothing, since Terraform keeps no copy to compare it with.

terraform {
  required_version = ">= 1.11"
  required_providers {
    nimbo = {
      source = "nimbo/nimbo"
    }
  }
}

provider "nimbo" {}

variable "ops_password" {
  description = "Password of the operations user (at least 8 characters)."
  type        = string
  ephemeral   = true
}

variable "ops_password_version" {
  description = "Raise it to send a new ops_password."
  type        = number
  default     = 1
}

resource "nimbo_user" "ops" {
  name                = "Ops team"
  email               = "ops@example.com"
  password_wo         = var.ops_password
  password_wo_version = var.ops_password_version
  api_enabled         = true
  acl                 = ["provisioning", "dns", "firewall"]
}

output "ops_user_id" {
  value = nimbo_user.ops.id
}
