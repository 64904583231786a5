# A server that starts with two SSH keys and a startup script, both managed
# here, and an account user for the operations team with chosen access
# rights.
#
# Runs against nimbo-sim:
#
#   NIMBO_SIM_API_KEY=demo-key build/sim/nimbo-sim    # prints its base URL
#   export NIMBO_API_URL=<that URL> NIMBO_API_KEY=demo-key
#   export TF_VAR_ops_password='a long passphrase'
#   terraform apply
#
# The API key comes from NIMBO_API_KEY, the user's password from
# TF_VAR_ops_password (it is never shown in plans or logs; it is kept in
# the state file). With Terraform 1.11 or later, `password_wo` keeps it out of
# state too: see examples/write-only.

terraform {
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
  sensitive   = true
}

data "nimbo_region" "frankfurt" {
  filter {
    name   = "regioncode"
    values = ["FRA"]
  }
}

data "nimbo_plan" "small" {
  filter {
    name   = "VPSPLANID"
    values = ["201"]
  }
}

data "nimbo_os" "debian" {
  filter {
    name   = "name"
    values = ["Debian 12 x64"]
  }
}

resource "nimbo_ssh_key" "laptop" {
  name    = "laptop"
  ssh_key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIExampleLaptopKeyOnly alice@laptop"
}

resource "nimbo_ssh_key" "ci" {
  name    = "ci"
  ssh_key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIExampleCIKeyOnlyNotReal ci@build"
}

resource "nimbo_startup_script" "motd" {
  name   = "motd"
  script = <<-EOT
    #!/bin/sh
    echo "Managed by Terraform" > /etc/motd
  EOT
}

resource "nimbo_server" "web" {
  region_id   = data.nimbo_region.frankfurt.id
  plan_id     = data.nimbo_plan.small.id
  os_id       = data.nimbo_os.debian.id
  label       = "web"
  ssh_key_ids = [nimbo_ssh_key.laptop.id, nimbo_ssh_key.ci.id]
  script_id   = nimbo_startup_script.motd.id
}

resource "nimbo_user" "ops" {
  name        = "Ops team"
  email       = "ops@example.com"
  password    = var.ops_password
  api_enabled = true
  acl         = ["provisioning", "dns", "firewall"]
}

output "server" {
  value = {
    id      = nimbo_server.web.id
    main_ip = nimbo_server.web.main_ip
  }
}

output "ops_user_id" {
  value = nimbo_user.ops.id
}
