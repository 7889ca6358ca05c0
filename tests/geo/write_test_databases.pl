#!/usr/bin/perl
# Writes the small MaxMind DB files that the GeoIP tests need and that the shared test data
# lacks, into the folder given as the only argument.
#   city-custom.mmdb      City entries: every trait set, no subdivisions, an empty subdivision
#                         list, a name without English, invalid UTF-8, non-finite coordinates
#   city-wrongtypes.mmdb  City and ASN keys holding values of another type than expected
#   asn-ipv4.mmdb         an ASN database with an IPv4 search tree, 128-bit numbers and no
#                         languages
#   flat-city.mmdb        the flat city layout (IPv4 only): 32-bit float coordinates, "" for
#                         unknown parts, an empty second state level
#   flat-country-v4.mmdb, flat-country-v6.mmdb  a flat country file split into IPv4 and IPv6
#   dbip-city-lite.mmdb   a DB-IP City Lite shaped entry: no subdivision code, postal code or
#                         time zone
#   lying-type.mmdb       declares GeoLite2-City but holds IPinfo Lite records
#   unknown-layout.mmdb   records with none of the known keys
#   ipinfo-asn-texts.mmdb IPinfo's ASN layout with AS numbers written well and badly
#   asn-wrongtypes.mmdb   the GeoIP2 ASN keys holding values of the other's type
#   tree-v{4,6}-{24,28,32}.mmdb  search trees of every record size over 600 pseudo-random
#                         networks (IPv4 and, in the IPv6 ones, IPv6 too), entries {n => i}
use strict;
use warnings;

use MaxMind::DB::Writer::Tree;

my $dir = shift @ARGV or die "usage: $0 <output folder>\n";

sub write_db {
    my ( $file, $ip_version, $type, $languages, $types, $entries, $patches ) = @_;
    my $tree = MaxMind::DB::Writer::Tree->new(
        ip_version               => $ip_version,
        record_size              => 24,
        database_type            => $type,
        languages                => $languages,
        description              => { en => "TARVELIN test database $type" },
        map_key_type_callback    => sub { $types->{ $_[0] } },
        remove_reserved_networks => 0,
    );
    for my $e ( @{$entries} ) {
        $tree->insert_network( $e->[0], $e->[1] );
    }
    my $path = "$dir/$file";
    open my $fh, '>:raw', $path or die "$path: $!";
    $tree->write_tree($fh);
    close $fh or die "$path: $!";

    # Byte patches of equal length, for data that the writer refuses to produce.
    if ($patches) {
        open my $in, '<:raw', $path or die "$path: $!";
        my $bytes = do { local $/; <$in> };
        close $in;
        for my $p ( @{$patches} ) {
            my ( $from, $to ) = @{$p};
            die "patch length" unless length $from == length $to;
            my $n = () = $bytes =~ /\Q$from\E/g;
            die "patch $from found $n times" unless $n == 1;
            $bytes =~ s/\Q$from\E/$to/;
        }
        open my $out, '>:raw', $path or die "$path: $!";
        print {$out} $bytes;
        close $out or die "$path: $!";
    }
}

my %city_types = (
    city                           => 'map',
    country                        => 'map',
    registered_country             => 'map',
    subdivisions                   => [ 'array', 'map' ],
    postal                         => 'map',
    location                       => 'map',
    traits                         => 'map',
    names                          => 'map',
    en                             => 'utf8_string',
    de                             => 'utf8_string',
    iso_code                       => 'utf8_string',
    code                           => 'utf8_string',
    latitude                       => 'double',
    longitude                      => 'double',
    time_zone                      => 'utf8_string',
    accuracy_radius                => 'uint16',
    is_anonymous_proxy             => 'boolean',
    is_satellite_provider          => 'boolean',
    is_legitimate_proxy            => 'boolean',
    autonomous_system_number       => 'uint32',
    autonomous_system_organization => 'utf8_string',
);

my $inf = 9**9**9;
write_db(
    'city-custom.mmdb', 6, 'Tarvelin-Test-City', [ 'en', 'de' ], \%city_types,
    [
        [   '203.0.113.0/24',
            {   city    => { names => { en => 'Springfield', de => 'Springfeld' } },
                country => { iso_code => 'US', names => { en => 'United States' } },
                registered_country => { iso_code => 'CA', names => { en => 'Canada' } },
                subdivisions       => [
                    { iso_code => 'IL', names => { en => 'Illinois' } },
                    { iso_code => 'SG', names => { en => 'Sangamon' } },
                    { iso_code => 'CAP', names => { en => 'Capitol District' } },
                ],
                postal   => { code => '62701' },
                location => {
                    latitude        => 39.7817,
                    longitude       => -89.6501,
                    time_zone       => 'America/Chicago',
                    accuracy_radius => 20,
                },
                traits => {
                    is_anonymous_proxy             => 1,
                    is_satellite_provider          => 1,
                    is_legitimate_proxy            => 1,
                    autonomous_system_number       => 64500,
                    autonomous_system_organization => 'Example Transit',
                },
            }
        ],
        # No subdivisions, no traits, no location, a country without an English name.
        [   '198.51.100.0/25',
            { country => { iso_code => 'DE', names => { de => 'Deutschland' } } }
        ],
        # An empty subdivision list and one trait only.
        [   '198.51.100.128/25',
            {   country      => { iso_code => 'FR', names => { en => 'France' } },
                subdivisions => [],
                traits       => { is_legitimate_proxy => 1 },
            }
        ],
        # Only the registered country, and a city name patched into invalid UTF-8 below.
        [   '192.0.2.0/24',
            {   registered_country => { iso_code => 'GB', names => { en => 'United Kingdom' } },
                city               => { names    => { en => 'INVALIDUTF8NAME' } },
            }
        ],
        [   '2001:db8::/32',
            {   country  => { iso_code => 'NL', names => { en => 'Netherlands' } },
                location => { latitude => $inf, longitude => -$inf, accuracy_radius => 5 },
            }
        ],
    ],
    [ [ 'INVALIDUTF8NAME', "Bad\xC3(\xFF\xFEna\xE2\x82me!\x80" ] ],
);

# The same keys holding other kinds of value.
my %wrong_types = (
    %city_types,
    city                           => [ 'array', 'utf8_string' ],
    subdivisions                   => 'map',
    postal                         => 'utf8_string',
    iso_code                       => 'uint32',
    latitude                       => 'utf8_string',
    longitude                      => 'uint32',
    time_zone                      => 'double',
    accuracy_radius                => 'double',
    is_anonymous_proxy             => 'uint16',
    is_satellite_provider          => 'utf8_string',
    is_legitimate_proxy            => 'boolean',
    autonomous_system_number       => 'utf8_string',
    autonomous_system_organization => 'uint32',
);
write_db(
    'city-wrongtypes.mmdb', 6, 'Tarvelin-Test-City', ['en'], \%wrong_types,
    [
        [   '203.0.113.0/24',
            {   city         => ['Springfield'],
                country      => { iso_code => 840, names => { en => 'United States' } },
                subdivisions => { iso_code => 17, names => { en => 'Illinois' } },
                postal       => '62701',
                location     => {
                    latitude        => '39.7817',
                    longitude       => 42,
                    time_zone       => 1.5,
                    accuracy_radius => 20.5,
                },
                traits => {
                    is_anonymous_proxy             => 1,
                    is_satellite_provider          => 'true',
                    is_legitimate_proxy            => 0,
                    autonomous_system_number       => 'AS64500',
                    autonomous_system_organization => 7,
                },
                autonomous_system_number       => '64500',
                autonomous_system_organization => 12345,
            }
        ],
    ],
);

my %asn_types = (
    autonomous_system_number       => 'uint128',
    autonomous_system_organization => 'utf8_string',
);
write_db(
    'asn-ipv4.mmdb', 4, 'Tarvelin-Test-ASN', [], \%asn_types,
    [
        [ '203.0.113.0/24', { autonomous_system_number => 64512, autonomous_system_organization => 'Small Number' } ],
        [ '198.51.100.0/23', { autonomous_system_number => '1180591620717411303424', autonomous_system_organization => 'Too Large' } ],
    ],
);

# ---- Layouts of other publishers ----
my %flat_types = ( latitude => 'float', longitude => 'float' );
my $text_default = sub { $flat_types{ $_[0] } // 'utf8_string' };
sub write_flat {
    my ( $file, $ip_version, $type, $entries ) = @_;
    my $tree = MaxMind::DB::Writer::Tree->new(
        ip_version               => $ip_version,
        record_size              => 24,
        database_type            => $type,
        languages                => [],
        description              => { en => "TARVELIN test database $type" },
        map_key_type_callback    => $text_default,
        remove_reserved_networks => 0,
    );
    $tree->insert_network( $_->[0], $_->[1] ) for @{$entries};
    my $path = "$dir/$file";
    open my $fh, '>:raw', $path or die "$path: $!";
    $tree->write_tree($fh);
    close $fh or die "$path: $!";
}

write_flat(
    'flat-city.mmdb', 4, 'city ipv4',
    [   [   '203.0.113.0/24',
            {   country_code => 'US', state1 => 'Illinois', state2 => '', city => 'Springfield',
                postcode => '62701', latitude => 39.7817, longitude => -89.6501,
                timezone => 'America/Chicago',
            }
        ],
        [   '198.51.100.0/24',
            {   country_code => 'DE', state1 => 'Bayern', state2 => 'Oberbayern', city => '',
                postcode => '', latitude => 48.125, longitude => 11.5, timezone => '',
            }
        ],
    ]
);
write_flat( 'flat-country-v4.mmdb', 4, 'country ipv4',
    [ [ '192.0.2.0/24', { country_code => 'NL' } ] ] );
write_flat( 'flat-country-v6.mmdb', 6, 'country ipv6',
    [ [ '2001:db8::/32', { country_code => 'JP' } ] ] );
write_db(
    'dbip-city-lite.mmdb', 6, 'DBIP-City-Lite', ['en'], \%city_types,
    [   [   '203.0.113.0/24',
            {   city         => { names => { en => 'Springfield' } },
                country      => { iso_code => 'US', names => { en => 'United States' } },
                subdivisions => [ { names => { en => 'Illinois' } } ],
                location     => { latitude => 39.7817, longitude => -89.6501 },
            }
        ],
    ],
);
write_flat(
    'lying-type.mmdb', 6, 'GeoLite2-City',
    [   [   '203.0.113.0/24',
            {   country => 'United States', country_code => 'US', continent => 'North America',
                continent_code => 'NA', asn => 'AS64500', as_name => 'Example Transit',
                as_domain => 'example.net',
            }
        ],
    ]
);
write_flat( 'unknown-layout.mmdb', 6, 'GeoLite2-City',
    [ [ '203.0.113.0/24', { provider => 'Example', country_id => '840' } ] ] );
write_flat(
    'ipinfo-asn-texts.mmdb', 4, 'ipinfo generic_asn_free.mmdb',
    [   [ '10.0.0.0/24', { asn => 'AS13335',     name => 'Cloudflare, Inc.', domain => 'cloudflare.com' } ],
        [ '10.0.1.0/24', { asn => 'AS4294967295', name => 'Largest', domain => '' } ],
        [ '10.0.2.0/24', { asn => 'AS4294967296', name => 'Too Large', domain => '' } ],
        [ '10.0.3.0/24', { asn => 'AS',          name => 'No Digits', domain => '' } ],
        [ '10.0.4.0/24', { asn => 'AS13335x',    name => 'Trailing', domain => '' } ],
        [ '10.0.5.0/24', { asn => '',            name => '', domain => '' } ],
        [ '10.0.6.0/24', { asn => '64500',       name => 'Bare Digits', domain => '' } ],
        [ '10.0.7.7/32', { asn => 'AS64501',     name => 'Single Address', domain => '' } ],
    ]
);

write_db(
    'asn-wrongtypes.mmdb', 6, 'Tarvelin-Test-ASN', ['en'],
    { autonomous_system_number => 'utf8_string', autonomous_system_organization => 'uint32' },
    [ [ '203.0.113.0/24', { autonomous_system_number => '64500', autonomous_system_organization => 12345 } ] ],
);

# Pseudo-random networks from a fixed seed, so that every run writes the same trees.
sub write_tree_db {
    my ( $ip_version, $record_size ) = @_;
    my $tree = MaxMind::DB::Writer::Tree->new(
        ip_version               => $ip_version,
        record_size              => $record_size,
        database_type            => "Tarvelin-Test-Tree",
        languages                => [],
        description              => { en => "TARVELIN test search tree" },
        map_key_type_callback    => sub { 'uint32' },
        remove_reserved_networks => 0,
        alias_ipv6_to_ipv4       => $ip_version == 6 ? 1 : 0,
    );
    srand( 20240131 + $record_size );
    for my $i ( 1 .. 400 ) {
        my $ip = join '.', map { int rand 256 } 1 .. 4;
        $tree->insert_network( $ip . '/' . ( 8 + int rand 25 ), { n => $i } );
    }
    if ( $ip_version == 6 ) {
        for my $i ( 401 .. 600 ) {
            my $ip = join ':', '2001', map { sprintf '%x', int rand 65536 } 1 .. 7;
            $tree->insert_network( $ip . '/' . ( 20 + int rand 109 ), { n => $i } );
        }
    }
    my $path = "$dir/tree-v$ip_version-$record_size.mmdb";
    open my $fh, '>:raw', $path or die "$path: $!";
    $tree->write_tree($fh);
    close $fh or die "$path: $!";
}
for my $version ( 4, 6 ) {
    write_tree_db( $version, $_ ) for 24, 28, 32;
}
