# Looks up a region, a plan and an operating system from the catalog and
# prints them. Runs against nimbo-sim:
#
#   NIMBO_SIM_API_KEY=demo-key build/sim/nimbo-sim    # prints its base URL
#   export NIMBO_API_URL=<that URL> NIMBO_API_KEY=demo-key
#   terraform apply
#
# The API key comes from NIMBO_API_KEY; the catalog itself needs none.

terraform {
  required_providers {
    nimbo = {
      source = "nimbo/nimbo"
    }
  }
}

provider "nimbo" {}

# The smallest current SSD plan: one virtual CPU and 1024 MB of memory.
data "nimbo_plan" "small" {
  filter {
    name   = "plan_type"
    values = ["SSD"]
  }

  filter {
    name   = "vcpu_count"
    values = ["1"]
  }

  filter {
    name   = "ram"
    values = ["1024 MB"]
  }
}

# Filters name the JSON keys of the service's records ("regioncode"), and
# match their text exactly.
data "nimbo_region" "frankfurt" {
  filter {
    name   = "regioncode"
    values = ["FRA"]
  }
}

data "nimbo_os" "debian" {
  filter {
    name   = "name"
    values = ["Debian 12 x64"]
  }
}

output "region" {
  value = {
    id      = data.nimbo_region.frankfurt.id
    name    = data.nimbo_region.frankfurt.name
    country = data.nimbo_region.frankfurt.country
  }
}

output "plan" {
  value = {
    id              = data.nimbo_plan.small.id
    name            = data.nimbo_plan.small.name
    price_per_month = data.nimbo_plan.small.price_per_month
    # Whether the plan can be deployed in the region looked up above.
    in_region = contains(data.nimbo_plan.small.available_locations, tonumber(data.nimbo_region.frankfurt.id))
  }
}

output "os" {
  value = {
    id     = data.nimbo_os.debian.id
    name   = data.nimbo_os.debian.name
    family = data.nimbo_os.debian.family
  }
}
